// The prompt's core: reading and splitting command lines, internal commands
// by name, finding and starting programs, and the names the kernel sees.
#include <algorithm>
#include <cstdio>

#include "shell/state.h"

namespace pcsim {

namespace shell {

std::string upper(std::string s) {
    for (auto& c : s) c = char(toupper(uint8_t(c)));
    return s;
}

std::string trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

std::string ltrim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    return b == std::string::npos ? std::string() : s.substr(b);
}

std::vector<std::string> words(const std::string& s) {
    std::vector<std::string> out;
    std::string w;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == ',' || c == ';' || c == '=') {
            if (!w.empty()) out.push_back(w), w.clear();
        } else {
            w.push_back(c);
        }
    }
    if (!w.empty()) out.push_back(w);
    return out;
}

bool has_wildcards(const std::string& s) { return s.find_first_of("*?") != std::string::npos; }

bool is_device_name(const std::string& name) {
    static const char* const devices[] = {"NUL", "CON", "AUX", "PRN", "CLOCK$", "COM1", "COM2",
                                          "COM3", "COM4", "LPT1", "LPT2", "LPT3"};
    std::string base = upper(name.substr(0, name.find('.')));
    for (const char* d : devices)
        if (base == d) return true;
    return false;
}

std::string with_commas(uint64_t n) {
    std::string digits = std::to_string(n), out;
    for (size_t i = 0; i < digits.size(); ++i) {
        if (i && (digits.size() - i) % 3 == 0) out.push_back(',');
        out.push_back(digits[i]);
    }
    return out;
}

std::pair<std::string, std::string> split_last(const std::string& path) {
    size_t cut = path.find_last_of("\\/:");
    if (cut == std::string::npos) return {"", path};
    return {path.substr(0, cut + 1), path.substr(cut + 1)};
}

std::string apply_template(const std::string& name, const std::string& pattern) {
    auto part = [](const std::string& n, const std::string& t) {
        std::string out;
        for (size_t i = 0; i < t.size(); ++i) {
            if (t[i] == '*') { if (i < n.size()) out += n.substr(i); break; }
            if (t[i] == '?') { if (i < n.size()) out.push_back(n[i]); continue; }
            out.push_back(t[i]);
        }
        return out;
    };
    auto dot_n = name.find('.'), dot_t = pattern.find('.');
    std::string nb = name.substr(0, dot_n), ne = dot_n == std::string::npos ? "" : name.substr(dot_n + 1);
    std::string tb = pattern.substr(0, dot_t), te = dot_t == std::string::npos ? "" : pattern.substr(dot_t + 1);
    std::string base = part(nb, tb), ext = part(ne, te);
    return ext.empty() ? base : base + "." + ext;
}

}  // namespace shell

using namespace shell;

namespace {
using Command = void (Shell::State::*)(const std::string&);
const std::map<std::string, Command>& internal_commands() {
    static const std::map<std::string, Command> table = {
        {"CALL", &Shell::State::cmd_call},   {"CD", &Shell::State::cmd_cd},
        {"CLS", &Shell::State::cmd_cls},     {"FOR", &Shell::State::cmd_for},
        {"PROMPT", &Shell::State::cmd_prompt},
        {"CHDIR", &Shell::State::cmd_cd},    {"COPY", &Shell::State::cmd_copy},
        {"DEL", &Shell::State::cmd_del},     {"DIR", &Shell::State::cmd_dir},
        {"ECHO", &Shell::State::cmd_echo},   {"ERASE", &Shell::State::cmd_del},
        {"EXIT", &Shell::State::cmd_exit},   {"GOTO", &Shell::State::cmd_goto},
        {"HELP", &Shell::State::cmd_help},   {"IF", &Shell::State::cmd_if},
        {"MD", &Shell::State::cmd_md},       {"MKDIR", &Shell::State::cmd_md},
        {"PAUSE", &Shell::State::cmd_pause}, {"RD", &Shell::State::cmd_rd},
        {"PATH", &Shell::State::cmd_path},
        {"REM", &Shell::State::cmd_rem},     {"REN", &Shell::State::cmd_ren},
        {"RENAME", &Shell::State::cmd_ren},  {"RMDIR", &Shell::State::cmd_rd},
        {"SET", &Shell::State::cmd_set},     {"SHIFT", &Shell::State::cmd_shift},
        {"TYPE", &Shell::State::cmd_type},   {"VER", &Shell::State::cmd_ver},
    };
    return table;
}

// Holds the host terminal raw while the prompt reads keys.
struct RawTerminal {
    explicit RawTerminal(Machine& m) : m(m) { m.hold_raw_terminal(true); }
    ~RawTerminal() { m.hold_raw_terminal(false); }
    Machine& m;
};
}  // namespace

// The prompt as PROMPT set it: $P drive and directory, $N drive, $G >,
// $L <, $B |, $Q =, $$ $, $_ a new line, $D date, $T time, $V version,
// $E escape, $H backspace; other $ codes show nothing. Without PROMPT, $P$G.
std::string Shell::State::prompt() {
    std::string spec = getenv("PROMPT");
    if (spec.empty()) spec = "$P$G";
    std::string out;
    for (size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] != '$' || i + 1 >= spec.size()) { out.push_back(spec[i]); continue; }
        char code = char(toupper(uint8_t(spec[++i])));
        char buf[32];
        switch (code) {
        case 'P': {
            int d = dos.current_drive();
            std::string dir;
            dos.current_directory(d, dir);
            out += std::string(1, char('A' + d)) + ":\\" + dir;
            break;
        }
        case 'N': out.push_back(char('A' + dos.current_drive())); break;
        case 'G': out.push_back('>'); break;
        case 'L': out.push_back('<'); break;
        case 'B': out.push_back('|'); break;
        case 'Q': out.push_back('='); break;
        case '$': out.push_back('$'); break;
        case '_': out += "\r\n"; break;
        case 'E': out.push_back('\x1B'); break;
        case 'H': out.push_back('\b'); break;
        case 'V': out += version_text(); break;
        case 'D': {
            static const char* const days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
            uint16_t year;
            uint8_t month, day, weekday;
            dos.date(year, month, day, weekday);
            snprintf(buf, sizeof buf, "%s %02u-%02u-%04u", days[weekday % 7], month, day, year);
            out += buf;
            break;
        }
        case 'T': {
            uint8_t h, m, sec, hs;
            dos.time(h, m, sec, hs);
            snprintf(buf, sizeof buf, "%2u:%02u:%02u.%02u", h, m, sec, hs);
            out += buf;
            break;
        }
        default: break;
        }
    }
    return out;
}

std::string Shell::State::getenv(const std::string& name) {
    std::string key = upper(name) + "=";
    for (const auto& e : dos.machine().environment())
        if (upper(e.substr(0, key.size())) == key) return e.substr(key.size());
    return {};
}

std::string Shell::State::full_name(const std::string& path) {
    std::string p = upper(path);
    int drive = dos.current_drive();
    if (p.size() >= 2 && p[1] == ':') {
        drive = p[0] - 'A';
        p = p.substr(2);
    }
    std::vector<std::string> comps;
    if (p.empty() || (p[0] != '\\' && p[0] != '/')) {
        std::string cwd;
        dos.current_directory(drive, cwd);
        std::string part;
        for (char c : cwd + "\\") {
            if (c == '\\') { if (!part.empty()) comps.push_back(part); part.clear(); }
            else part.push_back(c);
        }
    }
    std::string part;
    for (char c : p + "\\") {
        if (c != '\\' && c != '/') { part.push_back(c); continue; }
        if (part == "..") { if (!comps.empty()) comps.pop_back(); }
        else if (!part.empty() && part != ".") comps.push_back(part);
        part.clear();
    }
    std::string out = std::string(1, char('A' + drive)) + ":";
    for (const auto& c : comps) out += "\\" + c;
    return comps.empty() ? out + "\\" : out;
}

bool Shell::State::exists(const std::string& path) {
    uint16_t attr;
    return dos.attributes(path, attr) == 0;
}

bool Shell::State::is_directory(const std::string& path) {
    uint16_t attr;
    if (path.size() == 2 && path[1] == ':') return true;
    std::string p = path;
    while (p.size() > 1 && (p.back() == '\\' || p.back() == '/') && p[p.size() - 2] != ':') p.pop_back();
    if (p.size() == 3 && p[1] == ':') return true;  // a root
    return dos.attributes(p, attr) == 0 && (attr & kAttrDirectory);
}

std::string Shell::State::search(const std::string& name) {
    std::string n = upper(name);
    std::string last = split_last(n).second;
    std::vector<std::string> exts = {".COM", ".EXE", ".BAT"};
    if (last.find('.') != std::string::npos) {
        std::string ext = last.substr(last.find('.'));
        if (std::find(exts.begin(), exts.end(), ext) == exts.end()) return {};
        exts = {""};
    }
    std::vector<std::string> dirs = {""};
    if (n.find_first_of(":\\/") == std::string::npos) {
        std::string part;
        for (char c : getenv("PATH") + ";") {
            if (c != ';') { part.push_back(c); continue; }
            part = trim(part);
            if (!part.empty()) dirs.push_back(part.back() == '\\' || part.back() == ':' ? part : part + "\\");
            part.clear();
        }
    }
    for (const auto& d : dirs)
        for (const auto& e : exts) {
            uint16_t attr;
            std::string candidate = d + n + e;
            if (dos.attributes(candidate, attr) == 0 && !(attr & (kAttrDirectory | kAttrVolume)))
                return full_name(candidate);
        }
    return {};
}

void Shell::State::run_program(const std::string& name, const std::string& rest) {
    std::string path = search(name);
    if (path.empty()) {
        complain("Bad command or file name");
        return;
    }
    if (path.size() > 4 && path.substr(path.size() - 4) == ".BAT") {
        std::vector<std::string> args = {name};
        for (const auto& w : words(rest)) args.push_back(w);
        BatchFile b;
        if (!load_batch(path, args, b)) return;
        start_batch(std::move(b), false);
        return;
    }
    RunResult r = dos.machine().run(path, trim(rest));
    std::string shown = split_last(path).second;
    switch (r.reason) {
    case StopReason::load_error:
        if (r.error.rfind("not enough memory", 0) == 0) complain("Program too big to fit in memory");
        else complain("Cannot run " + shown + ": " + r.error);
        return;
    case StopReason::exited:
    case StopReason::resident:
        break;
    case StopReason::input_exhausted:
        complain("\r\n" + shown + " ended: console input exhausted");
        break;
    default:
        complain("\r\n" + shown + " stopped: " + r.error);
        break;
    }
    errorlevel = dos.exit_code() & 0xFF;
    // Ended by Ctrl-C while a batch file runs: the batch file may end too.
    if (r.reason == StopReason::exited && r.termination_type == 1 && !batches.empty()) ask_terminate_batch();
}

bool Shell::State::run_internal(const std::string& name, const std::string& rest) {
    auto it = internal_commands().find(upper(name));
    if (it == internal_commands().end()) return false;
    (this->*it->second)(rest);
    return true;
}

void Shell::State::run_line(const std::string& text) {
    // Trailing blanks stay: ECHO shows them.
    std::string line = ltrim(text);
    while (!line.empty() && line[0] == '@') line = ltrim(line.substr(1));
    if (trim(line).empty()) return;
    std::vector<Stage> stages;
    if (!split_pipeline(line, stages)) return complain("Syntax error");
    guarded([&] {
        if (stages.size() == 1 && stages[0].input.empty() && stages[0].output.empty()) return run_command(line);
        run_pipeline(stages);
    });
}

void Shell::State::run_command(const std::string& text) {
    std::string line = ltrim(text);
    if (trim(line).empty()) return;
    // A drive letter alone changes the current drive.
    if (trim(line).size() == 2 && line[1] == ':' && isalpha(uint8_t(line[0]))) {
        if (!dos.select_drive(toupper(uint8_t(line[0])) - 'A')) say(kInvalidDrive);
        return;
    }
    size_t end = line.find_first_of(" \t/;,=+");
    std::string word = line.substr(0, end);
    std::string rest = end == std::string::npos ? "" : line.substr(end);
    // "CD..", "CD\", "ECHO." and the like: the command runs into its argument.
    if (!internal_commands().count(upper(word))) {
        size_t cut = word.find_first_of(".\\");
        if (cut != std::string::npos && cut > 0 && internal_commands().count(upper(word.substr(0, cut)))) {
            rest = word.substr(cut) + rest;
            word = word.substr(0, cut);
        }
    }
    guarded([&] {
        if (!run_internal(word, rest)) run_program(word, rest);
    });
}

bool Shell::State::guarded(const std::function<void()>& part) {
    std::vector<uint16_t> before = dos.open_handles();
    try {
        part();
        return true;
    } catch (const RequestAborted&) {
        dos.close_opened_since(before);
        return false;  // Abort at a critical error ends the command
    } catch (const CommandBroken&) {
        dos.close_opened_since(before);
        broken = true;  // whoever runs the line asks about the batch file
        return false;
    }
}

// --- Shell -----------------------------------------------------------------

Shell::Shell(Machine& machine) : s_(std::make_unique<State>(machine)) {}
Shell::~Shell() = default;

bool Shell::execute(const std::string& line) {
    s_->run_line(line);
    s_->broken = false;
    return !s_->exit_requested;
}

void Shell::interactive() {
    RawTerminal raw(s_->dos.machine());
    const std::string& shown = s_->dos.machine().console_output();
    if (!shown.empty() && shown.back() != '\n') s_->dos.write("\r\n");
    while (!s_->exit_requested) {
        if (s_->echo) s_->dos.write(s_->prompt());
        auto line = read_line(s_->dos, &s_->history, s_->after_cr);
        if (!line) {
            s_->dos.write("\r\n");
            break;
        }
        s_->run_line(*line);
        s_->broken = false;
        if (s_->echo && !trim(*line).empty() && !s_->exit_requested) s_->dos.write("\r\n");
    }
}

bool Shell::run_batch(const std::string& file, const std::vector<std::string>& args) {
    std::vector<std::string> all = {file};
    all.insert(all.end(), args.begin(), args.end());
    BatchFile b;
    if (s_->load_batch(file, all, b)) s_->start_batch(std::move(b), false);
    return !s_->exit_requested;
}

int Shell::errorlevel() const { return s_->errorlevel; }

}  // namespace pcsim
