// DOSBox harness: one batch file per session, each case redirected to its
// own files, exit statuses recovered through an IF ERRORLEVEL ladder.
#include "dosbox_runner.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fs = std::filesystem;

namespace testutil {

std::string read_bytes(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_bytes(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
    if (!out)
        throw std::runtime_error("cannot write " + p.string());
}

fs::path com_path(const std::string& program)
{
    return fs::path(COM_OUTPUT_DIR) / (program + ".COM");
}

DosboxRunner::DosboxRunner()
{
    std::string pattern = (fs::temp_directory_path() / "dosbox-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    c_ = root_ / "c";
    d_ = root_ / "d";
    fs::create_directories(c_);
    fs::create_directories(d_);
}

DosboxRunner::~DosboxRunner()
{
    std::error_code ec;
    if (!std::getenv("KEEP_DOSBOX_DIRS"))
        fs::remove_all(root_, ec);
}

void DosboxRunner::put_file(const std::string& name, const std::string& bytes) const
{
    fs::path p = c_ / name;
    fs::create_directories(p.parent_path());
    write_bytes(p, bytes);
}

std::string DosboxRunner::read_file(const std::string& name) const { return read_bytes(c_ / name); }
bool DosboxRunner::exists(const std::string& name) const { return fs::exists(c_ / name); }

void DosboxRunner::install(const std::string& program) const
{
    fs::copy_file(com_path(program), c_ / (program + ".COM"), fs::copy_options::overwrite_existing);
}

std::vector<DosOutcome> DosboxRunner::run(const std::vector<DosCase>& cases) const
{
    std::ostringstream bat;
    auto line = [&](const std::string& s) { bat << s << "\r\n"; };
    line("@echo off");
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string n = std::to_string(i);
        write_bytes(d_ / ("IN" + n + ".TXT"), cases[i].input);
        std::string cmd = cases[i].command + " < D:\\IN" + n + ".TXT";
        if (cases[i].redirect_output)
            cmd += " > D:\\OUT" + n + ".TXT";
        line(cmd);
        // Descending ladder: the first level reached is the status.
        for (int level = 255; level >= 1; --level)
            line("if errorlevel " + std::to_string(level) + " goto s" + n + "_" + std::to_string(level));
        line("echo 0 > D:\\ST" + n + ".TXT");
        line("goto e" + n);
        for (int level = 255; level >= 1; --level) {
            line(":s" + n + "_" + std::to_string(level));
            line("echo " + std::to_string(level) + " > D:\\ST" + n + ".TXT");
            line("goto e" + n);
        }
        line(":e" + n);
    }
    line("exit");
    write_bytes(d_ / "RUN.BAT", bat.str());
    write_bytes(root_ / "dosbox.conf",
                "[sdl]\noutput=surface\n[cpu]\ncycles=max\n[mixer]\nnosound=true\n"
                "[speaker]\npcspeaker=false\n[dos]\nkeyboardlayout=none\n");

    std::string command = "cd '" + root_.string() +
                          "' && SDL_VIDEODRIVER=dummy SDL_AUDIODRIVER=dummy timeout -k 5 60 dosbox"
                          " -conf dosbox.conf -c 'mount c \"" + c_.string() + "\"'" +
                          " -c 'mount d \"" + d_.string() + "\"' -c 'c:' -c 'D:\\RUN.BAT'"
                          " > dosbox.log 2>&1";
    int rc = std::system(command.c_str());
    if (rc != 0)
        throw std::runtime_error("dosbox failed or timed out: " + command);

    std::vector<DosOutcome> out(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        std::string n = std::to_string(i);
        fs::path o = d_ / ("OUT" + n + ".TXT"), s = d_ / ("ST" + n + ".TXT");
        if (fs::exists(o))
            out[i].output = read_bytes(o);
        if (fs::exists(s))
            out[i].status = std::stoi(read_bytes(s));
    }
    return out;
}

}  // namespace testutil
