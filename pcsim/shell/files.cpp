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

bool drive_exists(Dos& dos, const std::string& path) {
    if (path.size() < 2 || path[1] != ':') return true;
    uint64_t bytes;
    return dos.free_space(toupper(uint8_t(path[0])) - 'A', bytes) == 0;
}
}  // namespace

void Shell::State::cmd_dir(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    bool wide = false;
    for (char s : a.switches) {
        if (s == 'W') wide = true;
        else if (s != 'P') return say(std::string("Invalid switch - /") + s);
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
    int drive = folder[0] - 'A';

    std::vector<FoundEntry> label;
    std::string volume = " Volume in drive " + std::string(1, folder[0]) + " has no label";
    if (dos.find(folder.substr(0, 3) + "*.*", kAttrVolume, label) == 0)
        for (const auto& l : label)
            if (l.attributes & kAttrVolume) volume = " Volume in drive " + std::string(1, folder[0]) + " is " + l.name;
    say(volume);
    say(" Directory of " + folder);
    say("");
    std::vector<FoundEntry> found;
    uint16_t e = dos.find(pattern, kAttrDirectory | kAttrHidden | kAttrSystem, found);
    std::vector<FoundEntry> shown;
    for (const auto& f : found)
        if (!(f.attributes & kAttrVolume)) shown.push_back(f);
    if (e || shown.empty()) return say(find_error(e));
    uint64_t bytes = 0;
    std::string row;
    for (size_t i = 0; i < shown.size(); ++i) {
        const FoundEntry& f = shown[i];
        bytes += f.size;
        if (!wide) { say(dir_line(f)); continue; }
        std::string cell = f.is_directory() ? "[" + f.name + "]" : f.name;
        row += cell + std::string(cell.size() < 16 ? 16 - cell.size() : 1, ' ');
        if (i % 5 == 4 || i + 1 == shown.size()) say(trim(row)), row.clear();
    }
    char buf[96];
    snprintf(buf, sizeof buf, "%9zu file(s)%15s bytes", shown.size(), with_commas(bytes).c_str());
    say(buf);
    uint64_t free = 0;
    dos.free_space(drive, free);
    snprintf(buf, sizeof buf, "%32s bytes free", with_commas(free).c_str());
    say(buf);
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

// COPY SOURCE [TARGET]: a file, a wildcard pattern or a directory's files,
// into a file or a directory, on any drive; several sources into one file
// are joined.
void Shell::State::cmd_copy(const std::string& rest) {
    Arguments a = parse_arguments(rest);
    if (a.names.empty()) return say("Required parameter missing");
    if (a.names.size() > 2) return say("Too many parameters - " + a.names[2]);
    std::string source = a.names[0];
    std::string target = a.names.size() > 1 ? a.names[1] : ".";
    if (!drive_exists(dos, source) || !drive_exists(dos, target)) return say(kInvalidDrive);
    if (!has_wildcards(source) && is_directory(source)) source = join(source, "*.*");
    auto [dir, name] = split_last(source);
    std::vector<std::string> names;
    if (has_wildcards(name)) {
        std::vector<FoundEntry> found;
        dos.find(source, 0, found);
        for (const auto& f : found) names.push_back(f.name);
    } else if (exists(source)) {
        names.push_back(name);
    }
    if (names.empty()) {
        say("File not found - " + source);
        return say("        0 file(s) copied");
    }
    bool into_dir = target.back() == ':' || target.back() == '\\' || is_directory(target);
    bool joined = !into_dir && !has_wildcards(target) && (names.size() > 1 || has_wildcards(name));
    int copied = 0;
    uint16_t out = 0;
    bool out_open = false;
    for (const auto& n : names) {
        std::string from = dir + n;
        std::string to = into_dir ? join(target, n) : has_wildcards(target) ? apply_template(n, upper(target)) : target;
        if (has_wildcards(name)) say(upper(from));
        if (full_name(from) == full_name(to)) {
            say("File cannot be copied onto itself");
            continue;
        }
        uint16_t in;
        if (uint16_t e = dos.open(from, 0, in)) {
            say(e == 5 ? "Access denied - " + n : "File not found - " + n);
            continue;
        }
        uint16_t time = 0, date = 0;
        dos.file_time(in, time, date);
        if (!out_open && dos.create(to, out)) {
            dos.close(in);
            say("Unable to create destination");
            break;
        }
        out_open = true;
        bool full = false;
        std::string data;
        while (dos.read(in, data) == 0 && !data.empty()) {
            uint16_t put = 0;
            if (dos.write(out, data, put) || put < data.size()) { full = true; break; }
        }
        dos.close(in);
        if (full) {
            // Nothing half-copied stays behind.
            dos.close(out);
            dos.remove(to);
            say("Insufficient disk space");
            break;
        }
        if (!joined) {
            dos.set_file_time(out, time, date);
            dos.close(out);
            out_open = false;
        }
        if (!joined || copied == 0) ++copied;
    }
    if (out_open) dos.close(out);
    char buf[64];
    snprintf(buf, sizeof buf, "%9d file(s) copied", copied);
    say(buf);
}

}  // namespace pcsim
