// Batch files: reading them, running their lines with %1 and %NAME%
// replaced, and the commands that only make sense in them (IF, GOTO, SHIFT,
// CALL).
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "shell/state.h"

namespace pcsim {

using namespace shell;

namespace {
// CALL inside CALL this deep is taken as a batch file calling itself for ever.
constexpr size_t kMaxBatchDepth = 32;

std::vector<std::string> split_lines(const std::string& text) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : text.substr(0, text.find('\x1A'))) {
        if (c == '\n') { lines.push_back(line); line.clear(); }
        else if (c != '\r') line.push_back(c);
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

std::string first_word(std::string& s) {
    s = trim(s);
    size_t end = s.find_first_of(" \t");
    std::string w = s.substr(0, end);
    s = end == std::string::npos ? "" : trim(s.substr(end));
    return w;
}
}  // namespace

bool Shell::State::load_batch(const std::string& file, const std::vector<std::string>& args, BatchFile& out) {
    bool host = file.find('/') != std::string::npos && !(file.size() >= 2 && file[1] == ':');
    std::string text;
    if (host) {
        std::ifstream in(file, std::ios::binary);
        if (!in) { say("Batch file missing"); return false; }
        std::stringstream ss;
        ss << in.rdbuf();
        text = ss.str();
    } else {
        std::string path = file;
        if (split_last(path).second.find('.') == std::string::npos) path += ".BAT";
        std::string found = path.find_first_of(":\\") == std::string::npos ? search(path) : path;
        uint16_t h;
        if (found.empty() || dos.open(found, 0, h)) { say("Batch file missing"); return false; }
        std::string data;
        while (dos.read(h, data) == 0 && !data.empty()) text += data;
        dos.close(h);
    }
    out.lines = split_lines(text);
    out.args = args;
    return true;
}

void Shell::State::start_batch(BatchFile b, bool nested) {
    if (!batches.empty() && !nested) {
        // A batch file named in a batch file takes its place.
        batches.back() = std::move(b);
        return;
    }
    if (batches.size() >= kMaxBatchDepth) return say("Batch files nested too deeply");
    batches.push_back(std::move(b));
    if (batches.size() == 1) run_batches(0);
}

void Shell::State::run_batches(size_t depth) {
    while (batches.size() > depth && !exit_requested) {
        BatchFile& b = batches.back();
        if (b.next >= b.lines.size()) { batches.pop_back(); continue; }
        check_break();
        if (batches.size() <= depth) break;
        std::string line = ltrim(b.lines[b.next++]);
        if (trim(line).empty() || line[0] == ':') continue;
        line = expand(line, b);
        if (echo && line[0] != '@') dos.write("\r\n" + prompt() + line + "\r\n");
        run_line(line);
        if (broken) {
            // Ctrl-C stopped a command of the batch file: it may end too.
            broken = false;
            if (!batches.empty()) ask_terminate_batch();
        }
    }
    if (exit_requested) batches.clear();
    // Back at the prompt, commands are shown again.
    if (batches.empty()) echo = true;
}

// A Ctrl-C (03h) or Ctrl-Break (a key of code 0 and scan code 0) waiting
// at the keyboard is taken; any other key stays for whoever reads next.
bool Shell::State::take_break_key() {
    int k;
    try {
        k = dos.peek_key();
    } catch (const std::exception&) {
        return false;
    }
    if (k != 0x03 && k != kCtrlBreak) return false;
    dos.take_key();
    return true;
}

// Between two lines of a batch file: a Ctrl-C or Ctrl-Break typed asks
// whether to go on.
void Shell::State::check_break() {
    if (!take_break_key()) return;
    dos.write("^C\r\n");
    ask_terminate_batch();
}

void Shell::State::stop_on_break() {
    if (take_break_key()) break_command();
}

void Shell::State::break_command() {
    // On the console even while the command's output goes into a file.
    complain("^C");
    throw CommandBroken{};
}

void Shell::State::ask_terminate_batch() {
    for (;;) {
        dos.write("Terminate batch job (Y/N)?");
        int k = dos.key();
        if (k < 0) {
            // Nobody is left to answer: the batch file must not go on as if
            // told to.
            dos.write("\r\n");
            break;
        }
        char c = char(k < 0x100 ? k : 0);
        if (c >= ' ' && c < 0x7F) dos.write(std::string(1, c));
        dos.write("\r\n");
        if (c == 'N' || c == 'n') return;
        if (c == 'Y' || c == 'y') break;
    }
    batches.clear();
}

std::string Shell::State::expand(const std::string& line, const BatchFile& b) {
    std::string out;
    for (size_t i = 0; i < line.size(); ++i) {
        if (line[i] != '%') { out.push_back(line[i]); continue; }
        if (i + 1 >= line.size()) break;
        char c = line[i + 1];
        if (c == '%') { out.push_back('%'); ++i; continue; }
        if (c >= '0' && c <= '9') {
            size_t n = b.shift + size_t(c - '0');
            if (n < b.args.size()) out += b.args[n];
            ++i;
            continue;
        }
        size_t close = line.find('%', i + 1);
        // A % that opens no variable is dropped; the text after it stays.
        if (close == std::string::npos) continue;
        out += getenv(line.substr(i + 1, close - i - 1));
        i = close;
    }
    return out;
}

void Shell::State::cmd_if(const std::string& rest) {
    std::string s = rest;
    bool negate = false;
    std::string w = first_word(s);
    if (upper(w) == "NOT") negate = true, w = first_word(s);
    bool holds;
    if (upper(w) == "ERRORLEVEL") {
        std::string n = first_word(s);
        if (n.empty() || n.find_first_not_of("0123456789") != std::string::npos) return say("Syntax error");
        holds = errorlevel >= std::stoi(n.substr(0, 5));
    } else if (upper(w) == "EXIST") {
        std::string name = first_word(s);
        std::vector<FoundEntry> found;
        auto [dir, last] = split_last(name);
        if (is_device_name(last)) {
            // A device is in every directory: DIR\NUL exists exactly when
            // the directory does, which is how batch files test for one.
            uint64_t bytes;
            bool drive_ok = dir.size() < 2 || dir[1] != ':' || dos.free_space(toupper(uint8_t(dir[0])) - 'A', bytes) == 0;
            holds = drive_ok && (dir.empty() || is_directory(dir));
        } else {
            holds = has_wildcards(name) ? dos.find(name, 0, found) == 0 : exists(name) && !is_directory(name);
        }
    } else {
        // text1==text2: the first word may hold the "==" or be followed by it.
        std::string all = w + " " + s;
        auto eq = all.find("==");
        if (eq == std::string::npos) return say("Syntax error");
        std::string left = trim(all.substr(0, eq));
        s = all.substr(eq + 2);
        std::string right = first_word(s);
        holds = left == right;
    }
    if (trim(s).empty()) return say("Syntax error");
    if (holds != negate) run_line(s);
}

void Shell::State::cmd_goto(const std::string& rest) {
    if (batches.empty()) return;
    std::string label = upper(trim(rest));
    while (!label.empty() && label[0] == ':') label.erase(0, 1);
    label = label.substr(0, label.find_first_of(" \t"));
    BatchFile& b = batches.back();
    for (size_t i = 0; i < b.lines.size(); ++i) {
        std::string l = trim(b.lines[i]);
        if (l.empty() || l[0] != ':') continue;
        l = upper(trim(l.substr(1)));
        if (!label.empty() && l.substr(0, l.find_first_of(" \t")) == label) {
            b.next = i + 1;
            return;
        }
    }
    say("Label not found");
    batches.pop_back();
}

void Shell::State::cmd_shift(const std::string&) {
    if (!batches.empty()) ++batches.back().shift;
}

void Shell::State::cmd_call(const std::string& rest) {
    std::string s = rest;
    std::string name = first_word(s);
    if (name.empty()) return;
    std::string path = search(name);
    if (path.size() > 4 && path.substr(path.size() - 4) == ".BAT") {
        std::vector<std::string> args = {name};
        for (const auto& w : words(s)) args.push_back(w);
        BatchFile b;
        if (load_batch(path, args, b)) start_batch(std::move(b), true);
        return;
    }
    run_line(rest);
}

}  // namespace pcsim
