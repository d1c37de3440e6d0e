// cli/ owns the pcsim command: it builds a machine from options and runs one program or a
// sequence of programs on it, then a batch file and the prompt if asked (public API only).
#include <CLI/CLI.hpp>

#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <tuple>
#include <sstream>

#include "pcsim/machine.h"
#include "pcsim/shell.h"

namespace {

// "PROG" -> "X:\PROG.COM" on the current drive X; a DOS path or a host
// path stays as it is.
std::string program_name(const std::string& word, char drive) {
    if (word.find('/') != std::string::npos) return word;
    std::string s = word;
    if (!(s.size() >= 2 && s[1] == ':')) s = std::string(1, drive) + (s[0] == '\\' ? ":" : ":\\") + s;
    std::string last = s.substr(s.find_last_of("\\:") + 1);
    if (last.find('.') == std::string::npos) s += ".COM";
    return s;
}

// Splits "PROG ARGS" at the first blank.
std::pair<std::string, std::string> split_command(const std::string& cmd) {
    size_t b = cmd.find_first_not_of(" \t");
    if (b == std::string::npos) return {"", ""};
    size_t e = cmd.find_first_of(" \t", b);
    std::string prog = cmd.substr(b, e == std::string::npos ? std::string::npos : e - b);
    std::string args;
    if (e != std::string::npos) {
        size_t a = cmd.find_first_not_of(" \t", e);
        if (a != std::string::npos) args = cmd.substr(a);
    }
    return {prog, args};
}

std::pair<std::string, std::string> split_eq(const std::string& s, const char* what) {
    auto eq = s.find('=');
    if (eq == std::string::npos || eq == 0) throw CLI::ValidationError(what, "expected X=VALUE: " + s);
    return {s.substr(0, eq), s.substr(eq + 1)};
}

void parse_unit(const std::string& s, int& ch, int& unit) {
    if (s.size() != 3 || s[1] != ':' || (s[0] != '0' && s[0] != '1') || (s[2] != '0' && s[2] != '1'))
        throw CLI::ValidationError("unit", "expected CHANNEL:UNIT as 0:0, 0:1, 1:0 or 1:1, got " + s);
    ch = s[0] - '0';
    unit = s[2] - '0';
}

// "CH:UNIT=IMAGE[,ITEMS]" (--cdrom, --hdd) or "CH:UNIT=ITEMS" (--fault):
// the place, the image (if any) and the device items, checked here so that
// a mistyped item is refused before anything runs.
struct Place {
    int channel = 0, unit = 0;
    std::string image, items;
};
Place parse_place(const std::string& text, const char* option, bool with_image) {
    Place p;
    std::string rest;
    std::string error = pcsim::split_ata_place(text, p.channel, p.unit, rest);
    if (!error.empty()) throw CLI::ValidationError(option, error);
    if (with_image) {
        size_t comma = rest.find(',');
        p.image = rest.substr(0, comma);
        if (comma != std::string::npos) p.items = rest.substr(comma + 1);
        if (p.image.empty()) throw CLI::ValidationError(option, "no image in " + text);
    } else {
        p.items = rest;
    }
    error = pcsim::check_ata_items(p.items);
    if (!error.empty()) throw CLI::ValidationError(option, error);
    return p;
}

void add_items(pcsim::AtaUnitConfig& unit, const std::string& items) {
    if (items.empty()) return;
    if (!unit.settings.empty()) unit.settings += ',';
    unit.settings += items;
}

// "HH:MM:SS" as BIOS ticks since midnight (1,573,040 a day).
std::optional<uint32_t> parse_time(const std::string& text) {
    unsigned h, m, sec;
    char end;
    if (sscanf(text.c_str(), "%2u:%2u:%2u%c", &h, &m, &sec, &end) != 3 || h > 23 || m > 59 || sec > 59)
        return std::nullopt;
    return uint32_t(uint64_t(h * 3600 + m * 60 + sec) * pcsim::kTicksPerDay / 86400);
}

std::optional<std::tuple<int, int, int>> parse_date(const std::string& text) {
    unsigned y, mo, d;
    char end;
    if (sscanf(text.c_str(), "%4u-%2u-%2u%c", &y, &mo, &d, &end) != 3 || y < 1980 || y > 2099 || mo < 1 ||
        mo > 12 || d < 1)
        return std::nullopt;
    static const unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = y % 4 == 0 && (y % 100 != 0 || y % 400 == 0);
    if (d > kDays[mo - 1] + (mo == 2 && leap)) return std::nullopt;
    return std::tuple<int, int, int>{int(y), int(mo), int(d)};
}

std::string boot_help() {
    return "A bare PC (--boot-disk IMAGE): no kernel model; the firmware (int 10h, 11h, 12h, 13h, 15h,\n"
           "16h, 19h, 1Ah) reads sector 0 of IMAGE (drive 80h, the primary master) to 0:7C00h and\n"
           "jumps there with DL=80h. Other disks come from --hdd and --cdrom. The console goes\n"
           "through the serial port at 3F8h (16550, 40:00h names it) once the booted system\n"
           "writes to it: what it sends is shown once, what is typed (--input, --input-file or the\n"
           "terminal; Enter is CR) reaches its receiver once; int 10h output shows until then.\n"
           "pcsim ends on HLT with interrupts disabled, at --max-instructions, on a CPU error,\n"
           "or when the input has ended and the guest looks for more " +
           std::to_string(pcsim::kIdlePollsAfterInput) + " times in a row (reads of the\n"
           "line status or receiver, or int 16h AH=01h, finding nothing, each within " +
           std::to_string(pcsim::kIdlePollGap) + " instructions\n"
           "of the one before, with no output between). At a terminal Ctrl-] ends the input.\n"
           "Exit status: 0 halted or input ended, 124 instruction limit, 123 CPU error, 125 no boot sector.\n";
}

std::string examples() {
    return "\nExamples:\n"
           "  pcsim --drive C=build/bin --run CDEXT --cdrom 1:0=disc.iso,behaviour=third,split=600+1448\n"
           "  pcsim --dirty-upper-halves --strict-segments --firmware-stack 256 --stack-report ROOTFS 0\n"
           "  pcsim --cdrom 1:0=disc.iso --fault 1:0=error-after:2,sense=3,asc=11h --run CDEXT --run READER\n"
           "  pcsim --hdd 0:0=disk.img,busy-ticks=125 --fault 0:1=behaviour=irq-for-absent PROG\n"
           "  pcsim --boot-disk build/boot/hd.img --hdd 0:1=root.img --input 'DIR\\r'\n\n" +
           boot_help() + "\n" +
           pcsim::ata_items_help();
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"pcsim: run DOS .COM programs on an emulated PC"};
    std::vector<std::string> drives, readonly, limits, disks, cdroms, cdrom_empty, hdds, runs, env;
    std::string input, input_file, trace_list, trace_file, crit = "fail";
    bool have_input = false, busy_timeout = false;
    uint64_t max_instructions = 2'000'000'000ull;
    app.add_option("--drive", drives, "C=DIR: mount a host folder as a drive (several allowed)")->allow_extra_args(false);
    app.add_option("--readonly", readonly, "C:NAME: report this file read-only")->allow_extra_args(false);
    app.add_option("--drive-limit", limits, "C=BYTES: room for files on a drive")->allow_extra_args(false);
    app.add_option("--disk", disks, "N=IMAGE or N=bios:80h: disk N for raw mounts and DRV: volumes (an image, or a BIOS drive read through int 13h)")->allow_extra_args(false);
    app.add_option("--cdrom", cdroms, "CH:UNIT=ISO[,ITEMS]: ATAPI CD-ROM with a disc, device items after it (1:0=disc.iso,behaviour=other,busy-ticks=125)")->allow_extra_args(false);
    app.add_option("--cdrom-empty", cdrom_empty, "CH:UNIT: ATAPI CD-ROM without a disc (items through --fault)")->allow_extra_args(false);
    app.add_option("--hdd", hdds, "CH:UNIT=IMAGE[,ITEMS]: ATA hard disk, device items after it (0:0=disk.img,drop-irqs=1)")->allow_extra_args(false);
    std::vector<std::string> faults;
    app.add_option("--fault", faults, "CH:UNIT=ITEMS: device behaviours and faults for a place (1:0=error-after:2,sense=3); see the items below")->allow_extra_args(false);
    bool dirty = false, strict = false, stack_report = false;
    uint16_t firmware_stack = pcsim::kTypicalFirmwareStack;
    app.add_flag("--dirty-upper-halves", dirty, "enter emulated code with non-zero upper halves in EAX..EDI, EBP, ESP and check that far calls and interrupt handlers keep them (example: --dirty-upper-halves ROOTFS 0)");
    app.add_flag("--strict-segments", strict, "an access past a segment's 64 KiB window is a CPU error, as on a 386 (example: --strict-segments SUMWARD LIST.TXT)");
    app.add_option("--firmware-stack", firmware_stack, "BYTES the firmware, the kernel and each hardware interrupt use below the caller's SP (default 256: a typical firmware service with one nested interrupt; 0: only the INT frame) (example: --firmware-stack 256)");
    app.add_flag("--stack-report", stack_report, "after each program, the lowest SP reached per stack segment (example: --stack-report --run CDEXT)");
    app.footer(examples());
    auto* in_opt = app.add_option("--input", input, "scripted console input (escapes \\r \\n \\t \\e \\b \\c \\xHH \\kHH)");
    auto* in_file_opt = app.add_option("--input-file", input_file, "console input from a file (bytes as they are)");
    in_opt->excludes(in_file_opt);
    app.add_option("--env", env, "NAME=VALUE: environment strings (replace the default)")->allow_extra_args(false);
    app.add_option("--trace", trace_list, "cpu,int,dos,port,ata,pic or all");
    app.add_option("--trace-file", trace_file, "write the trace here instead of stderr");
    app.add_option("--max-instructions", max_instructions, "stop a program after this many instructions");
    app.add_option("--critical-error", crit, "answer of the critical-error routine")
        ->check(CLI::IsMember({"ignore", "retry", "abort", "fail"}));
    std::string start_time, start_date;
    app.add_option("--time", start_time, "HH:MM:SS: the time of day the clock starts at (default 00:00:00); it passes midnight as a PC's does")
        ->check([](const std::string& t) { return parse_time(t) ? std::string() : "expected HH:MM:SS, got " + t; });
    app.add_option("--date", start_date, "YYYY-MM-DD: the date the machine starts on (default 2024-01-01)")
        ->check([](const std::string& d) { return parse_date(d) ? std::string() : "expected a date YYYY-MM-DD from 1980 to 2099, got " + d; });
    app.add_flag("--busy-timeout", busy_timeout, "int 15h AX=9000h reports a time-out");
    bool redirect_in = false, redirect_out = false;
    app.add_flag("--redirect-stdin", redirect_in, "handle 0 reads the input as a file (as PROG < FILE)");
    app.add_flag("--redirect-stdout", redirect_out, "handle 1 is a file (as PROG > FILE), its bytes shown");
    app.add_option("--run", runs, "\"PROG ARGS\": a program to run (several run in order); \"D:\" alone changes the current drive")->allow_extra_args(false);
    bool echo = false;
    app.add_flag("--echo", echo, "show each --run as a prompt line (C:\\>PROG ARGS) before it runs");
    std::string boot;
    bool prompt = false;
    app.add_option("--boot", boot, "\"FILE ARGS\": a batch file to run after the programs (DOS name or host path)");
    app.add_flag("--prompt", prompt,
                 "a command prompt after the programs and the batch file; at a terminal F1 and F3 copy one or "
                 "all of the rest of the last line, F6 (or Ctrl-Z) then Enter ends the text COPY CON takes, and "
                 "Ctrl-\\ is Ctrl-Break, which a terminal has no key for");
    std::string boot_disk;
    app.add_option("--boot-disk", boot_disk, "IMAGE: a bare PC that boots IMAGE from its firmware (drive 80h, primary master; see below)");
    app.prefix_command();
    CLI11_PARSE(app, argc, argv);

    std::vector<std::string> rest = app.remaining();
    if (!rest.empty() && rest[0] == "--") rest.erase(rest.begin());
    if (!rest.empty()) {
        std::string cmd = rest[0], args;
        for (size_t i = 1; i < rest.size(); ++i) {
            if (!args.empty()) args += ' ';
            const std::string& a = rest[i];
            bool quote = a.empty() || (a.find_first_of(" \t") != std::string::npos && a[0] != '"');
            args += quote ? "\"" + a + "\"" : a;
        }
        runs.push_back(args.empty() ? cmd : cmd + " " + args);
    }
    bool shell = prompt || !boot.empty();
    bool bare = !boot_disk.empty();
    if (bare && (!runs.empty() || shell || !drives.empty() || !disks.empty() || !readonly.empty() ||
                 !limits.empty() || redirect_in || redirect_out)) {
        std::cerr << "pcsim: --boot-disk boots a bare PC: no programs, --drive, --disk, --readonly, "
                     "--drive-limit, --redirect-*, --boot or --prompt with it\n";
        return 2;
    }
    if (runs.empty() && !shell && !bare) {
        std::cerr << "pcsim: no program given\n" << app.help();
        return 2;
    }

    FILE* tf = nullptr;
    try {
        pcsim::MachineConfig cfg;
        cfg.max_instructions = max_instructions;
        if (!trace_list.empty()) cfg.trace = pcsim::parse_trace_list(trace_list);
        if (!trace_file.empty()) {
            tf = fopen(trace_file.c_str(), "w");
            if (!tf) throw std::runtime_error("cannot write " + trace_file);
            cfg.trace_file = tf;
        }
        if (!env.empty()) cfg.environment = env;
        cfg.critical_error_answer = crit == "ignore" ? pcsim::CriticalAnswer::ignore
                                  : crit == "retry"  ? pcsim::CriticalAnswer::retry
                                  : crit == "abort"  ? pcsim::CriticalAnswer::abort
                                                     : pcsim::CriticalAnswer::fail;
        cfg.busy_timeout = busy_timeout;
        if (!start_time.empty()) cfg.start_tick = *parse_time(start_time);
        if (!start_date.empty()) std::tie(cfg.year, cfg.month, cfg.day) = *parse_date(start_date);
        cfg.redirect_stdin = redirect_in;
        cfg.redirect_stdout = redirect_out;
        auto check_file = [](const std::string& f) {
            if (!std::ifstream(f)) throw std::runtime_error("cannot open image: " + f);
        };
        cfg.dirty_upper_halves = dirty;
        cfg.strict_segments = strict;
        cfg.firmware_stack = firmware_stack;
        for (auto& c : cdroms) {
            Place p = parse_place(c, "--cdrom", true);
            check_file(p.image);
            cfg.ata[p.channel][p.unit] = {pcsim::AtaUnitConfig::cdrom, p.image, p.items};
        }
        for (auto& c : cdrom_empty) {
            int ch, unit;
            parse_unit(c, ch, unit);
            cfg.ata[ch][unit] = {pcsim::AtaUnitConfig::cdrom_empty, ""};
        }
        if (bare) {
            check_file(boot_disk);
            cfg.bare = true;
            cfg.ata[0][0] = {pcsim::AtaUnitConfig::disk, boot_disk};
        }
        for (auto& h : hdds) {
            Place p = parse_place(h, "--hdd", true);
            if (bare && p.channel == 0 && p.unit == 0)
                throw std::runtime_error("--hdd 0:0: the primary master is the boot disk");
            check_file(p.image);
            cfg.ata[p.channel][p.unit] = {pcsim::AtaUnitConfig::disk, p.image, p.items};
        }
        for (auto& f : faults) {
            Place p = parse_place(f, "--fault", false);
            add_items(cfg.ata[p.channel][p.unit], p.items);
        }
        have_input = in_opt->count() || in_file_opt->count();
        cfg.host_console = !have_input;
        cfg.host_output = true;

        pcsim::Machine m(cfg);
        if (bare) {
            if (in_opt->count()) m.add_keys(pcsim::parse_key_script(input));
            if (in_file_opt->count()) {
                std::ifstream f(input_file, std::ios::binary);
                if (!f) throw std::runtime_error("cannot open input file: " + input_file);
                m.set_input(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
            }
            auto r = m.boot();
            std::fflush(stdout);
            if (tf) fclose(tf);
            if (r.reason == pcsim::StopReason::load_error) {
                std::cerr << "pcsim: " << r.error << "\n";
                return 125;
            }
            std::cerr << "\npcsim: " << pcsim::stop_reason_name(r.reason) << ": " << r.error << "; "
                      << r.instructions << " instructions";
            if (r.first_line_at) std::cerr << ", the first line after " << r.first_line_at;
            std::cerr << "\n";
            if (stack_report)
                for (auto [ss, sp] : r.lowest_sp)
                    std::fprintf(stderr, "pcsim: lowest SP %04X:%04X (firmware use of %u bytes included)\n", ss, sp,
                                 unsigned(firmware_stack));
            switch (r.reason) {
            case pcsim::StopReason::instruction_limit: return 124;
            case pcsim::StopReason::halted:
            case pcsim::StopReason::input_exhausted: return 0;
            default: return 123;
            }
        }
        if (drives.empty()) drives.push_back("C=.");
        for (auto& d : drives) {
            auto [letter, dir] = split_eq(d, "--drive");
            if (letter.size() != 1) throw std::runtime_error("bad drive letter in --drive " + d);
            m.mount_folder(letter[0], dir);
        }
        m.set_current_drive(split_eq(drives[0], "--drive").first[0]);
        for (auto& r : readonly) {
            std::string p = r;
            if (p.size() >= 2 && p[1] == ':' && (p.size() == 2 || p[2] != '\\')) p.insert(2, "\\");
            m.set_read_only(p);
        }
        for (auto& l : limits) {
            auto [letter, bytes] = split_eq(l, "--drive-limit");
            m.set_drive_limit(letter[0], std::stoull(bytes));
        }
        for (auto& d : disks) {
            auto [n, img] = split_eq(d, "--disk");
            m.add_disk(std::stoi(n), img);
        }
        if (in_opt->count()) m.add_keys(pcsim::parse_key_script(input));
        if (in_file_opt->count()) {
            std::ifstream f(input_file, std::ios::binary);
            if (!f) throw std::runtime_error("cannot open input file: " + input_file);
            m.set_input(std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>()));
        }

        int status = 0;
        char current = char(toupper(uint8_t(split_eq(drives[0], "--drive").first[0])));
        for (auto& cmd : runs) {
            auto [prog, args] = split_command(cmd);
            if (echo) {
                std::cout << current << ":\\>" << cmd << "\n";
                std::cout.flush();
            }
            // "D:" alone makes D: the current drive, as at a prompt.
            if (args.empty() && prog.size() == 2 && prog[1] == ':' && isalpha(uint8_t(prog[0]))) {
                m.set_current_drive(prog[0]);
                current = char(toupper(uint8_t(prog[0])));
                if (echo) std::cout << "\n";
                continue;
            }
            auto r = m.run(program_name(prog, current), args);
            std::fflush(stdout);
            if (stack_report)
                for (auto [ss, sp] : r.lowest_sp)
                    std::fprintf(stderr, "pcsim: %s: lowest SP %04X:%04X (firmware use of %u bytes included)\n",
                                 prog.c_str(), ss, sp, unsigned(firmware_stack));
            switch (r.reason) {
            case pcsim::StopReason::exited:
            case pcsim::StopReason::resident:
                status = r.exit_status;
                break;
            case pcsim::StopReason::input_exhausted:
                std::cerr << "pcsim: " << prog << ": console input exhausted; program ended\n";
                status = r.exit_status;
                break;
            case pcsim::StopReason::load_error:
                std::cerr << "pcsim: " << r.error << "\n";
                if (!shell) return 125;
                status = 125;
                break;
            case pcsim::StopReason::instruction_limit:
                std::cerr << "pcsim: " << prog << ": " << r.error << "\n";
                status = 124;
                break;
            default:
                std::cerr << "pcsim: " << prog << ": " << r.error << "\n";
                status = 123;
                break;
            }
        }
        if (shell) {
            // From here on errors never end the machine: the prompt reports
            // them and goes on.
            pcsim::Shell sh(m);
            bool go_on = true;
            if (!boot.empty()) {
                auto [file, args] = split_command(boot);
                std::vector<std::string> words;
                std::istringstream ws(args);
                for (std::string w; ws >> w;) words.push_back(w);
                go_on = sh.run_batch(file, words);
            }
            if (prompt && go_on) sh.interactive();
            std::fflush(stdout);
            status = sh.errorlevel();
        }
        if (tf) fclose(tf);
        return status;
    } catch (const std::exception& e) {
        std::cerr << "pcsim: " << e.what() << "\n";
        if (tf) fclose(tf);
        return 2;
    }
}
