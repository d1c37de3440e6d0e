// The prompt's line editor: keys read through int 21h AH=07h, the line
// redrawn with backspaces, so it works the same at a terminal and with
// scripted keys. Left/Right, Home/End, Del and Backspace edit; Up/Down walk
// the history; F3 recalls the last line; Esc clears; Ctrl-C drops the line.
#include "shell/state.h"

namespace pcsim::shell {

namespace {
enum : int {
    kUp = 0x148, kDown = 0x150, kLeft = 0x14B, kRight = 0x14D,
    kHome = 0x147, kEnd = 0x14F, kDelete = 0x153, kF3 = 0x13D,
};

class Editor {
public:
    explicit Editor(Dos& dos) : dos_(dos) {}

    void insert(char c) {
        if (line_.size() >= kMaxLine) { dos_.write("\a"); return; }
        line_.insert(cursor_, 1, c);
        std::string tail = line_.substr(cursor_);
        dos_.write(tail + std::string(tail.size() - 1, '\b'));
        ++cursor_;
    }
    void erase_at_cursor() {
        if (cursor_ >= line_.size()) return;
        line_.erase(cursor_, 1);
        std::string tail = line_.substr(cursor_);
        dos_.write(tail + " " + std::string(tail.size() + 1, '\b'));
    }
    void backspace() {
        if (cursor_ == 0) return;
        dos_.write("\b");
        --cursor_;
        erase_at_cursor();
    }
    void move_to(size_t at) {
        if (at < cursor_) dos_.write(std::string(cursor_ - at, '\b'));
        else if (at > cursor_) dos_.write(line_.substr(cursor_, at - cursor_));
        cursor_ = at;
    }
    void replace(const std::string& text) {
        move_to(line_.size());
        std::string out;
        for (size_t i = 0; i < line_.size(); ++i) out += "\b \b";
        std::string cut = text.substr(0, kMaxLine);
        dos_.write(out + cut);
        line_ = cut;
        cursor_ = line_.size();
    }
    const std::string& line() const { return line_; }
    size_t cursor() const { return cursor_; }

private:
    Dos& dos_;
    std::string line_;
    size_t cursor_ = 0;
};
}  // namespace

std::optional<std::string> read_line(Dos& dos, std::vector<std::string>* history, bool& after_cr) {
    Editor ed(dos);
    size_t recalled = history ? history->size() : 0;
    for (;;) {
        int k = dos.key();
        // Text lines end in CR LF or LF alone: the LF after a CR is no key.
        bool skip = after_cr && k == '\n';
        after_cr = k == '\r';
        if (skip) continue;
        if (k < 0) {
            if (ed.line().empty()) return std::nullopt;
            k = '\r';  // the input ended in the middle of a line: take it
        }
        if (k == '\r' || k == '\n') {
            dos.write("\r\n");
            std::string line = ed.line();
            if (history && !trim(line).empty() && (history->empty() || history->back() != line)) {
                history->push_back(line);
                if (history->size() > kHistoryLines) history->erase(history->begin());
            }
            return line;
        }
        switch (k) {
        case 0x03:
            dos.write("^C\r\n");
            return std::string();
        case 0x08: ed.backspace(); break;
        case 0x1B: ed.replace(""); break;
        case '\t': ed.insert(' '); break;
        case kLeft: if (ed.cursor()) ed.move_to(ed.cursor() - 1); break;
        case kRight: if (ed.cursor() < ed.line().size()) ed.move_to(ed.cursor() + 1); break;
        case kHome: ed.move_to(0); break;
        case kEnd: ed.move_to(ed.line().size()); break;
        case kDelete: ed.erase_at_cursor(); break;
        case kUp:
            if (history && recalled > 0) ed.replace((*history)[--recalled]);
            break;
        case kDown:
            if (history && recalled < history->size()) {
                ++recalled;
                ed.replace(recalled < history->size() ? (*history)[recalled] : "");
            }
            break;
        case kF3:
            if (history && !history->empty()) ed.replace(history->back());
            break;
        default:
            if (k >= ' ' && k < 0x100 && k != 0x7F) ed.insert(char(k));
            break;
        }
    }
}

}  // namespace pcsim::shell
