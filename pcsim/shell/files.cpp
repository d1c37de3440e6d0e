// The prompt's file commands: DIR, TYPE, CD, MD, RD, DEL, REN and COPY, each
// a few kernel calls with the messages people know from DOS prompts.
#include <cstdio>

#include "shell/state.h"

namespace pcsim {

using namespace shell;

namespace {
// One switch character after '/', or the words of a command's arguments.
struct Arguments {
    std::vector<std::string> names;
    std::string switches;  // upper case, one letter each
};
Arguments parse_arguments(const std::string& rest) {
    Arguments a;
    for (std::string w : words(rest)) {
        size_t slash = w.find('/');
        while (slash != std::string::npos) {
            if (slash > 0) a.names.push_back(w.substr(0, slash));
            size_t next = w.find('/', slash + 1);
            std::string sw = w.substr(slash + 1, next == std::string::npos ? std::string::npos : next - slash - 1);
            a.switches += sw.empty() ? "?" : upper(sw.substr(0, 1));
            w = next == std::string::npos ? "" : w.substr(next);
            slash = w.empty() ? std::string::npos : 0;
        }
        if (!w.empty()) a.names.push_back(w);
    }
    return a;
}

std::string join(const std::string& dir, const std::string& name) {
    if (dir.empty() || dir.back() == '\\' || dir.back() == ':' || dir.back() == '/') return dir + name;
    return dir + "\\" + name;
}

std::string dir_date(uint16_t date) {
    char buf[16];
    snprintf(buf, sizeof buf, "%02u-%02u-%02u", (date >> 5) & 15u, date & 31u, ((date >> 9) + 80u) % 100u);
    return buf;
}

std::string dir_time(uint16_t time) {
    unsigned h = time >> 11, m = (time >> 5) & 63u;
    char buf[16];
    snprintf(buf, sizeof buf, "%2u:%02u%c", h % 12 ? h % 12 : 12, m, h < 12 ? 'a' : 'p');
    return buf;
}

std::string dir_line(const FoundEntry& e) {
    std::string base = e.name, ext;
    auto dot = e.name.find('.');
    if (dot != std::string::npos && dot > 0) base = e.name.substr(0, dot), ext = e.name.substr(dot + 1);
    char buf[96];
    std::string size = e.is_directory() ? "<DIR>     " : with_commas(e.size);
    snprintf(buf, sizeof buf, "%-8s %-3s %14s %s %s", base.c_str(), ext.c_str(), size.c_str(),
             dir_date(e.date).c_str(), dir_time(e.time).c_str());
    return buf;
}

// What a failed lookup of a pattern shows.
std::string find_error(uint16_t e) {
    switch (e) {
    case 3: return "Path not found";
    case 0x0F: return kInvalidDrive;
    case 1: return "Invalid function";
    default: return "File not found";
    }
}

// Whether an open handle is the console's keyboard side (CON).
bool reads_console(Dos& dos, uint16_t handle) {
    uint16_t info = 0;
    return dos.device_info(handle, info) == 0 && (info & 0x81) == 0x81;
}

bool drive_exists(Dos& dos, const std::string& path) {
    if (path.size() < 2 || path[1] != ':') return true;
    uint64_t bytes;
    return dos.free_space(toupper(uint8_t(path[0])) - 'A', bytes) == 0;
}
}  // namespace

namespace {
// Lines per screenful for DIR /P: the screen's 25 rows less the pause
// message and the line it leaves.
constexpr int kPageLines = 23;

// DIR's output: its lines, a pause after each screenful with /P, and
// Ctrl-C checked before each line.
class DirOutput {
public:
    DirOutput(Shell::State& s, bool pause) : s_(s), pause_(pause) {}
    void line(const std::string& text) {
        s_.stop_on_break();
        if (pause_ && lines_ == kPageLines) {
            s_.dos.write("Press any key to continue . . .");
            int k = s_.dos.key();
            if (k == 0x03 || k == kCtrlBreak) s_.break_command();
            s_.say("");
            s_.say("");
            s_.say("(continuing " + folder + ")");
            lines_ = 1;
        }
        s_.say(text);
        ++lines_;
    }
    std::string folder;  // the directory being listed

private:
    Shell::State& s_;
    bool pause_;
    int lines_ = 0;
};

struct DirTotals {
    uint64_t files = 0, bytes = 0;
};

std::string count_line(const DirTotals& t) {
    char buf[96];
    snprintf(buf, sizeof buf, "%9llu file(s)%15s bytes", static_cast<unsigned long long>(t.files),
             with_commas(t.bytes).c_str());
    return buf;
}
}  // namespace

// DIR [name] [/W] [/P] [/B] [/S]: one directory's entries with sizes and
// dates, or its names in columns (/W) or alone (/B, without . and ..);
// /S goes on into every directory below, /P waits after each screenful.
void Shell::State::cmd_dir(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    bool wide = false, pause = false, bare = false, deep = false;
    for (char s : a.switches) {
        if (s == 'W') wide = true;
        else if (s == 'P') pause = true;
        else if (s == 'B') bare = true;
        else if (s == 'S') deep = true;
        else return say(std::string("Invalid switch - /") + s);
    }
    if (a.names.size() > 1) return say("Too many parameters - " + a.names[1]);
    std::string spec = a.names.empty() ? "" : a.names[0];
    if (!drive_exists(dos, spec)) return say(kInvalidDrive);
    std::string pattern;
    if (spec.empty()) pattern = "*.*";
    else if (spec.back() == ':' || spec.back() == '\\') pattern = spec + "*.*";
    else if (!has_wildcards(spec) && is_directory(spec)) pattern = spec + "\\*.*";
    else if (split_last(spec).second.find('.') == std::string::npos) pattern = spec + ".*";
    else pattern = spec;
    std::string folder = full_name(split_last(pattern).first);
    std::string mask = split_last(pattern).second;
    int drive = folder[0] - 'A';
    DirOutput out(*this, pause);
    out.folder = folder;

    if (!bare) {
        std::vector<FoundEntry> label;
        std::string volume = " Volume in drive " + std::string(1, folder[0]) + " has no label";
        if (dos.find(folder.substr(0, 3) + "*.*", kAttrVolume, label) == 0)
            for (const auto& l : label)
                if (l.attributes & kAttrVolume) volume = " Volume in drive " + std::string(1, folder[0]) + " is " + l.name;
        out.line(volume);
    }
    DirTotals all;
    uint16_t first_error = 0;
    // One directory's matches, then (with /S) each directory below it.
    std::function<void(const std::string&, bool)> list = [&](const std::string& dir, bool top) {
        out.folder = dir;
        std::vector<FoundEntry> found;
        uint16_t e = dos.find(join(dir, mask), kAttrDirectory | kAttrHidden | kAttrSystem, found);
        if (top) first_error = e;
        std::vector<FoundEntry> shown;
        for (const auto& f : found)
            if (!(f.attributes & kAttrVolume) && !(bare && (f.name == "." || f.name == ".."))) shown.push_back(f);
        if (!bare && (!shown.empty() || (top && !deep))) {
            out.line(" Directory of " + dir);
            out.line("");
        }
        DirTotals here;
        std::string row;
        for (size_t i = 0; i < shown.size(); ++i) {
            const FoundEntry& f = shown[i];
            here.files++;
            here.bytes += f.size;
            if (bare) out.line(deep ? join(dir, f.name) : f.name);
            else if (!wide) out.line(dir_line(f));
            else {
                std::string cell = f.is_directory() ? "[" + f.name + "]" : f.name;
                row += cell + std::string(cell.size() < 16 ? 16 - cell.size() : 1, ' ');
                if (i % 5 == 4 || i + 1 == shown.size()) out.line(trim(row)), row.clear();
            }
        }
        all.files += here.files;
        all.bytes += here.bytes;
        if (!bare && !shown.empty()) {
            out.line(count_line(here));
            if (deep) out.line("");
        }
        if (!deep) return;
        std::vector<FoundEntry> below;
        dos.find(join(dir, "*.*"), kAttrDirectory | kAttrHidden | kAttrSystem, below);
        for (const auto& d : below)
            if (d.is_directory() && d.name != "." && d.name != "..") list(join(dir, d.name), false);
    };
    list(folder, true);
    if (all.files == 0) return out.line(find_error(first_error));
    if (bare) return;
    if (deep) {
        out.line("Total files listed:");
        out.line(count_line(all));
    }
    uint64_t free = 0;
    dos.free_space(drive, free);
    char buf[96];
    snprintf(buf, sizeof buf, "%32s bytes free", with_commas(free).c_str());
    out.line(buf);
}

// Shows text files one after another, each up to its Ctrl-Z; a name with
// wildcards shows the files it matches. A file that cannot be read is named
// when several were asked for.
void Shell::State::cmd_type(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    if (a.names.empty()) return say("Required parameter missing");
    bool several = a.names.size() > 1;
    for (const auto& name : a.names) {
        std::vector<std::string> files = {name};
        if (has_wildcards(name)) {
            std::vector<FoundEntry> found;
            files.clear();
            dos.find(name, 0, found);
            for (const auto& f : found) files.push_back(split_last(name).first + f.name);
            if (files.empty()) {
                complain(several ? "File not found - " + name : "File not found");
                continue;
            }
        }
        for (const auto& file : files) {
            uint16_t h;
            if (uint16_t e = dos.open(file, 0, h)) {
                std::string why = e == 5 ? "Access denied" : "File not found";
                complain(several ? why + " - " + file : why);
                continue;
            }
            if (reads_console(dos, h)) {
                // TYPE CON: each line shown again once typed.
                dos.close(h);
                read_console_text([&](const std::string& line) { dos.write(line); });
                continue;
            }
            std::string data;
            while (dos.read(h, data) == 0 && !data.empty()) {
                // Ctrl-Z ends a text file.
                auto eof = data.find('\x1A');
                dos.write(data.substr(0, eof));
                if (eof != std::string::npos) break;
            }
            dos.close(h);
        }
    }
}

void Shell::State::read_console_text(const std::function<void(const std::string&)>& line) {
    for (;;) {
        std::string text;
        LineEnd end = edit_line(dos, nullptr, after_cr, true, text);
        if (end == LineEnd::broken) throw CommandBroken{};
        if (end == LineEnd::enter) text += "\r\n";
        if (!text.empty()) line(text);
        if (end != LineEnd::enter) return;
    }
}

void Shell::State::cmd_cd(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    if (a.names.size() > 1) return say("Too many parameters - " + a.names[1]);
    std::string arg = a.names.empty() ? "" : a.names[0];
    if (arg.empty() || (arg.size() == 2 && arg[1] == ':')) {
        int drive = arg.empty() ? dos.current_drive() : toupper(uint8_t(arg[0])) - 'A';
        std::string dir;
        if (dos.current_directory(drive, dir)) return say(kInvalidDrive);
        return say(std::string(1, char('A' + drive)) + ":\\" + dir);
    }
    if (!drive_exists(dos, arg)) return say(kInvalidDrive);
    if (dos.change_directory(arg)) say("Invalid directory");
}

void Shell::State::cmd_md(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    if (a.names.empty()) return say("Required parameter missing");
    for (const auto& n : a.names)
        if (dos.make_directory(n)) return say("Unable to create directory");
}

void Shell::State::cmd_rd(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    if (a.names.empty()) return say("Required parameter missing");
    for (const auto& n : a.names) {
        uint16_t e = dos.remove_directory(n);
        if (e == 0x10) return say("Attempt to remove current directory - " + n);
        if (e) return say("Invalid path, not directory,\r\nor directory not empty");
    }
}

void Shell::State::cmd_del(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    if (a.names.empty()) return say("Required parameter missing");
    if (a.names.size() > 1) return say("Too many parameters - " + a.names[1]);
    std::string pattern = a.names[0];
    if (!has_wildcards(pattern) && is_directory(pattern)) pattern = join(pattern, "*.*");
    auto [dir, name] = split_last(pattern);
    if (name == "*.*" || name == "????????.???") {
        dos.write("All files in directory will be deleted!\r\nAre you sure (Y/N)?");
        auto answer = read_line(dos, nullptr, after_cr);
        if (!answer || upper(trim(*answer)).substr(0, 1) != "Y") return;
    }
    std::vector<std::string> names;
    if (has_wildcards(name)) {
        std::vector<FoundEntry> found;
        if (uint16_t e = dos.find(pattern, 0, found)) return say(find_error(e));
        for (const auto& f : found) names.push_back(f.name);
    } else {
        names.push_back(name);
    }
    // The names are taken first: deleting while searching would move the search.
    for (const auto& n : names) {
        uint16_t e = dos.remove(dir + n);
        if (e == 5) say("Access denied - " + n);
        else if (e) say(find_error(e));
    }
}

void Shell::State::cmd_ren(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    if (a.names.size() < 2) return say("Required parameter missing");
    if (a.names.size() > 2) return say("Too many parameters - " + a.names[2]);
    const std::string& to = a.names[1];
    if (to.find_first_of(":\\/") != std::string::npos) return say("Invalid parameter");
    auto [dir, name] = split_last(a.names[0]);
    std::vector<std::string> names;
    if (has_wildcards(name)) {
        std::vector<FoundEntry> found;
        dos.find(a.names[0], 0, found);
        for (const auto& f : found) names.push_back(f.name);
    } else {
        names.push_back(name);
    }
    bool failed = names.empty();
    for (const auto& n : names)
        if (dos.rename(dir + n, dir + apply_template(n, upper(to)))) failed = true;
    if (failed) say("Duplicate file name or file not found");
}

namespace {
// One name of a COPY command line, with the mode a /A or /B gave it (0 for
// none): sources joined by + make one group, the target another.
struct CopyName {
    std::string name;
    char mode = 0;
};

// Splits COPY's arguments into groups of names. A /A or /B holds for the
// name before it and every name after; /V is accepted. An error text, or "".
std::string parse_copy(const std::string& rest, std::vector<std::vector<CopyName>>& groups) {
    char mode = 0;
    bool joined = false;
    for (size_t i = 0; i < rest.size();) {
        char c = rest[i];
        if (c == ' ' || c == '\t' || c == ',' || c == ';') { ++i; continue; }
        if (c == '+') { joined = true; ++i; continue; }
        if (c == '/') {
            char sw = i + 1 < rest.size() ? char(toupper(uint8_t(rest[i + 1]))) : '?';
            i += 2;
            if (sw == 'V') continue;
            if (sw != 'A' && sw != 'B') return std::string("Invalid switch - /") + sw;
            mode = sw;
            if (!groups.empty()) groups.back().back().mode = sw;
            continue;
        }
        size_t end = rest.find_first_of(" \t,;+/", i);
        std::string name = rest.substr(i, end == std::string::npos ? std::string::npos : end - i);
        i = end == std::string::npos ? rest.size() : end;
        if (joined && !groups.empty()) groups.back().push_back({name, mode});
        else groups.push_back({{name, mode}});
        joined = false;
    }
    if (groups.empty()) return "Required parameter missing";
    if (groups.size() > 2) return "Too many parameters - " + groups[2][0].name;
    if (groups.size() == 2 && groups[1].size() > 1) return "Too many parameters - " + groups[1][1].name;
    return "";
}
}  // namespace

// Reads a whole source of COPY: as text (`text`), up to its first Ctrl-Z;
// from CON, the lines typed up to Ctrl-Z or F6. Its time and date, when it
// is a file. 0 or the kernel's error.
uint16_t Shell::State::read_copy_source(const std::string& path, bool text, std::string& data, bool& device,
                                        uint16_t& time, uint16_t& date) {
    uint16_t h;
    if (uint16_t e = dos.open(path, 0, h)) return e;
    uint16_t info = 0;
    dos.device_info(h, info);
    device = info & 0x80;
    if (reads_console(dos, h)) {
        dos.close(h);
        read_console_text([&](const std::string& line) { data += line; });
        return 0;
    }
    if (!device) dos.file_time(h, time, date);
    std::string chunk;
    while (dos.read(h, chunk) == 0 && !chunk.empty()) {
        data += chunk;
        if (text && data.find('\x1A') != std::string::npos) break;
    }
    dos.close(h);
    if (text) data = data.substr(0, data.find('\x1A'));
    return 0;
}

// Writes a new file with what COPY read; nothing half-written stays behind
// when the drive is full. False (with the message shown) on failure.
bool Shell::State::write_copy_target(const std::string& path, const std::string& data, bool keep_time, uint16_t time,
                                     uint16_t date) {
    uint16_t out;
    if (dos.create(path, out)) {
        say("Unable to create destination");
        return false;
    }
    for (size_t at = 0; at < data.size(); at += kDataSize) {
        std::string part = data.substr(at, kDataSize);
        uint16_t put = 0;
        if (dos.write(out, part, put) || put < part.size()) {
            dos.close(out);
            dos.remove(path);
            say("Insufficient disk space");
            return false;
        }
    }
    if (keep_time) dos.set_file_time(out, time, date);
    dos.close(out);
    return true;
}

// COPY SOURCE[+SOURCE...] [TARGET] [/A|/B]: files, wildcard patterns or a
// directory's files, into a file or a directory, on any drive. Sources
// joined with + (or several files into one) make one file, read as text
// unless /B says otherwise: each up to its first Ctrl-Z, and the result
// ends with one. From CON, the lines typed until Ctrl-Z or F6 and Enter.
void Shell::State::cmd_copy(const std::string& rest) {
    std::vector<std::vector<CopyName>> groups;
    std::string error = parse_copy(rest, groups);
    if (!error.empty()) return say(error);
    const std::vector<CopyName>& sources = groups[0];
    CopyName target = groups.size() > 1 ? groups[1][0] : CopyName{".", 0};
    // A+B alone adds B to A.
    if (groups.size() == 1 && sources.size() > 1) target = sources[0];
    for (const auto& s : sources)
        if (!drive_exists(dos, s.name)) return say(kInvalidDrive);
    if (!drive_exists(dos, target.name)) return say(kInvalidDrive);

    // Every file each source names: its path and how it was named.
    struct File {
        std::string path, shown;
        char mode;
    };
    std::vector<File> files;
    bool wildcards = false;
    for (const auto& s : sources) {
        std::string source = s.name;
        if (!has_wildcards(source) && !is_device_name(split_last(source).second) && is_directory(source))
            source = join(source, "*.*");
        auto [dir, name] = split_last(source);
        if (has_wildcards(name)) {
            wildcards = true;
            std::vector<FoundEntry> found;
            dos.find(source, 0, found);
            for (const auto& f : found) files.push_back({dir + f.name, upper(dir + f.name), s.mode});
            if (found.empty() && sources.size() > 1) say("File not found - " + source);
        } else if (is_device_name(name) || exists(source)) {
            files.push_back({source, upper(source), s.mode});
        } else if (sources.size() > 1) {
            say("File not found - " + source);
        }
    }
    if (files.empty()) {
        if (sources.size() == 1) say("File not found - " + sources[0].name);
        return say("        0 file(s) copied");
    }
    std::string to_name = target.name;
    bool into_dir = to_name.back() == ':' || to_name.back() == '\\' || is_directory(to_name);
    bool joined = !into_dir && !has_wildcards(to_name) && (sources.size() > 1 || files.size() > 1 || wildcards);
    bool show_names = joined || wildcards;
    int copied = 0;

    std::string whole;  // a joined copy: everything read so far
    bool read_any = false;
    for (const auto& f : files) {
        std::string to = into_dir ? join(to_name, split_last(f.path).second)
                       : has_wildcards(to_name) ? apply_template(split_last(f.path).second, upper(to_name)) : to_name;
        bool appending = joined && &f == &files.front() && groups.size() == 1;
        if (!appending && full_name(f.path) == full_name(to) && !is_device_name(split_last(to).second)) {
            // Joining into one of the files matched: it is left out, as
            // everything is read before the target is written.
            if (!joined) say("File cannot be copied onto itself");
            continue;
        }
        if (show_names) say(f.shown);
        bool text = f.mode ? f.mode == 'A' : joined;
        std::string data;
        bool device = false;
        uint16_t time = 0, date = 0;
        if (uint16_t e = read_copy_source(f.path, text, data, device, time, date)) {
            say((e == 5 ? "Access denied - " : "File not found - ") + split_last(f.path).second);
            continue;
        }
        if (joined) {
            whole += data;
            read_any = true;
            continue;
        }
        // A device is read as text; the copy then ends with Ctrl-Z too.
        char out_mode = target.mode ? target.mode : f.mode ? f.mode : device ? 'A' : 'B';
        if (out_mode == 'A') data += '\x1A';
        if (!write_copy_target(to, data, !device, time, date)) break;
        ++copied;
    }
    if (joined && read_any) {
        char out_mode = target.mode ? target.mode : sources.back().mode ? sources.back().mode : 'A';
        if (out_mode == 'A') whole += '\x1A';
        if (write_copy_target(to_name, whole, false, 0, 0)) copied = 1;
    }
    char buf[64];
    snprintf(buf, sizeof buf, "%9d file(s) copied", copied);
    say(buf);
}

}  // namespace pcsim
