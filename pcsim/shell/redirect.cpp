// Redirection and pipes: a command's standard input and output pointed at
// files for the length of the command, as any DOS program would do it
// around a child it starts (duplicate the handle, force the file over it,
// force the copy back), and pipes as temporary files between the commands.
#include "shell/state.h"

namespace pcsim {

namespace shell {

bool split_pipeline(const std::string& line, std::vector<Stage>& out) {
    out.assign(1, Stage{});
    bool quoted = false;
    for (size_t i = 0; i < line.size(); ++i) {
        char c = line[i];
        if (c == '"') quoted = !quoted;
        if (quoted || (c != '|' && c != '<' && c != '>')) {
            out.back().command.push_back(c);
            continue;
        }
        if (c == '|') {
            out.push_back(Stage{});
            continue;
        }
        bool append = c == '>' && i + 1 < line.size() && line[i + 1] == '>';
        if (append) ++i;
        size_t start = line.find_first_not_of(" \t", i + 1);
        size_t end = start == std::string::npos ? std::string::npos : line.find_first_of(" \t|<>", start);
        if (start == std::string::npos || end == start) return false;
        std::string name = line.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (c == '<') {
            out.back().input = name;
        } else {
            out.back().output = name;
            out.back().append = append;
        }
        i = (end == std::string::npos ? line.size() : end) - 1;
    }
    if (out.size() > 1)
        for (const Stage& s : out)
            if (trim(s.command).empty()) return false;
    return true;
}

}  // namespace shell

using namespace shell;

namespace {

// What the prompt says when a file named in a redirection cannot be used.
std::string redirection_error(uint16_t e, bool input) {
    switch (e) {
    case 2: return "File not found";
    case 3: return input ? "File not found" : "Path not found";
    case 4: return "Too many open files";
    case 5: return "Access denied";
    case 0x0F: return kInvalidDrive;
    default: return input ? "File not found" : "File creation error";
    }
}

// The prompt's standard handles pointed at files until it goes out of
// scope; programs started meanwhile inherit them.
class Redirection {
public:
    explicit Redirection(Dos& dos) : dos_(dos) {}
    // The handles come back whatever happened to the command, also when
    // closing its file is aborted at a critical error.
    ~Redirection() {
        for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
            for (bool restore : {true, false}) {
                try {
                    if (restore) dos_.force(it->copy, it->handle);
                    else dos_.close(it->copy);
                } catch (const RequestAborted&) {
                }
            }
        }
    }
    // Standard input from a file; 0 or the kernel's error.
    uint16_t input(const std::string& path) {
        uint16_t h;
        if (uint16_t e = dos_.open(path, 0, h)) return e;
        return take_over(0, h);
    }
    // Standard output into a file, emptied first or, with `append`, added to.
    uint16_t output(const std::string& path, bool append) {
        uint16_t h;
        uint16_t e = append ? dos_.open(path, 1, h) : dos_.create(path, h);
        if (append && e == 2) e = dos_.create(path, h);
        if (e) return e;
        if (append && (e = dos_.seek_end(h))) {
            dos_.close(h);
            return e;
        }
        return take_over(1, h);
    }

private:
    uint16_t take_over(uint16_t handle, uint16_t file) {
        uint16_t copy;
        uint16_t e = dos_.duplicate(handle, copy);
        if (!e && (e = dos_.force(file, handle))) dos_.close(copy);
        dos_.close(file);
        if (!e) saved_.push_back({handle, copy});
        return e;
    }
    struct Saved {
        uint16_t handle, copy;
    };
    Dos& dos_;
    std::vector<Saved> saved_;
};

}  // namespace

void Shell::State::complain(const std::string& line) {
    uint16_t put;
    dos.write(2, line + "\r\n", put);
}

// A new file in the root of the current drive, or of the first drive after
// it that takes one; its name, or "" when no drive does.
std::string Shell::State::make_pipe_file() {
    int current = dos.current_drive();
    std::vector<int> drives = {current};
    for (int d = 2; d < 26; ++d)
        if (d != current) drives.push_back(d);
    for (int d : drives) {
        std::string dir;
        if (dos.current_directory(d, dir)) continue;
        for (int n = 1; n < 100; ++n) {
            std::string name = std::string(1, char('A' + d)) + ":\\_PIPE" + std::to_string(n) + ".TMP";
            uint16_t h;
            uint16_t e = dos.create_new(name, h);
            if (!e) {
                dos.close(h);
                return name;
            }
            if (e != 0x50) break;  // anything but "exists": try another drive
        }
    }
    return {};
}

void Shell::State::run_pipeline(const std::vector<Stage>& stages) {
    std::vector<std::string> made;  // removed at the end, whatever happened
    std::string from_left;          // what the command before wrote
    for (size_t i = 0; i < stages.size() && !exit_requested; ++i) {
        const Stage& s = stages[i];
        std::string to_right;
        if (i + 1 < stages.size()) {
            if (!guarded([&] { to_right = make_pipe_file(); })) break;
            if (to_right.empty()) {
                complain("Intermediate file error during pipe");
                break;
            }
            made.push_back(to_right);
        }
        std::string in = s.input.empty() ? from_left : s.input;
        std::string out = s.output.empty() ? to_right : s.output;
        // Abort while the files are set up or put back ends the line.
        bool ran = false;
        bool went_on = guarded([&] {
            Redirection r(dos);
            uint16_t e = 0;
            if (!in.empty() && (e = r.input(in))) complain(redirection_error(e, true));
            else if (!out.empty() && (e = r.output(out, !s.output.empty() && s.append)))
                complain(redirection_error(e, false));
            if (!e) {
                run_command(s.command);
                ran = true;
            }
        });
        if (!went_on || !ran) break;
        if (!from_left.empty()) guarded([&] { dos.remove(from_left); });
        from_left = to_right;
    }
    for (const auto& f : made) guarded([&] { dos.remove(f); });
}

}  // namespace pcsim
