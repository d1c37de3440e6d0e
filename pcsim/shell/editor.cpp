// The prompt's line editor: keys read from the keyboard as a program reads
// them, the line redrawn with backspaces, so it works the same at a terminal
// and with scripted keys. Left/Right, Home/End, Del and Backspace edit;
// Up/Down walk the history; F1 and F3 copy one or all of the rest of the
// last line; Esc clears; Ctrl-C drops the line. The same editor reads the
// lines of text that COPY CON and TYPE CON take, where Ctrl-Z or F6 ends the
// text.
#include "shell/state.h"

namespace pcsim::shell {

namespace {
enum : int {
    kUp = 0x148, kDown = 0x150, kLeft = 0x14B, kRight = 0x14D,
    kHome = 0x147, kEnd = 0x14F, kDelete = 0x153, kF1 = 0x13B, kF3 = 0x13D, kF6 = 0x140,
};
constexpr char kCtrlZ = 0x1A;

class Editor {
public:
    // What is typed is shown through `handle`.
    Editor(Dos& dos, uint16_t handle) : dos_(dos), handle_(handle) {}
    void show(const std::string& text) {
        uint16_t put;
        dos_.write(handle_, text, put);
    }

    void insert(char c) {
        if (line_.size() >= kMaxLine) { show("\a"); return; }
        line_.insert(cursor_, 1, c);
        std::string tail = line_.substr(cursor_);
        show(tail + std::string(tail.size() - 1, '\b'));
        ++cursor_;
    }
    void erase_at_cursor() {
        if (cursor_ >= line_.size()) return;
        line_.erase(cursor_, 1);
        std::string tail = line_.substr(cursor_);
        show(tail + " " + std::string(tail.size() + 1, '\b'));
    }
    void backspace() {
        if (cursor_ == 0) return;
        show("\b");
        --cursor_;
        erase_at_cursor();
    }
    void move_to(size_t at) {
        if (at < cursor_) show(std::string(cursor_ - at, '\b'));
        else if (at > cursor_) show(line_.substr(cursor_, at - cursor_));
        cursor_ = at;
    }
    void replace(const std::string& text) {
        move_to(line_.size());
        std::string out;
        for (size_t i = 0; i < line_.size(); ++i) out += "\b \b";
        std::string cut = text.substr(0, kMaxLine);
        show(out + cut);
        line_ = cut;
        cursor_ = line_.size();
    }
    const std::string& line() const { return line_; }
    size_t cursor() const { return cursor_; }

private:
    Dos& dos_;
    uint16_t handle_;
    std::string line_;
    size_t cursor_ = 0;
};
}  // namespace

// One line edited at the console. `text` is the reading of CON as a file:
// Ctrl-Z or F6 (shown as ^Z) marks the end of the text, which Enter then
// confirms, and Ctrl-C or Ctrl-Break breaks off; at the prompt Ctrl-C only
// drops the line, and F1 and F3 copy from the last line of the history.
LineEnd edit_line(Dos& dos, std::vector<std::string>* history, bool& after_cr, bool text, std::string& out) {
    // Text for CON is shown on the console even while standard output goes
    // into a file, as the console itself echoes it.
    Editor ed(dos, text ? 2 : 1);
    size_t recalled = history ? history->size() : 0;
    bool ctrl_z = false;  // the text ends with this line
    for (;;) {
        int k = dos.key();
        // Text lines end in CR LF or LF alone: the LF after a CR is no key.
        bool skip = after_cr && k == '\n';
        after_cr = k == '\r';
        if (skip) continue;
        if (k < 0) {
            out = ed.line();
            if (text) return LineEnd::input_ended;
            if (out.empty()) return LineEnd::input_ended;
            k = '\r';  // the input ended in the middle of a line: take it
        }
        if (k == '\r' || k == '\n') {
            ed.show("\r\n");
            out = ed.line();
            if (history && !trim(out).empty() && (history->empty() || history->back() != out)) {
                history->push_back(out);
                if (history->size() > kHistoryLines) history->erase(history->begin());
            }
            return ctrl_z ? LineEnd::end_of_text : LineEnd::enter;
        }
        if (k == 0x03 || k == kCtrlBreak) {
            ed.show("^C\r\n");
            out.clear();
            return text ? LineEnd::broken : LineEnd::enter;
        }
        if (ctrl_z) {
            // Past the end of the text only Enter counts, or Backspace to
            // take the end back.
            if (k == 0x08) {
                ed.show("\b\b  \b\b");
                ctrl_z = false;
            }
            continue;
        }
        const std::string* last = history && !history->empty() ? &history->back() : nullptr;
        switch (k) {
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
        case kF1:
        case kF3:
            // The last line is the template: F1 copies its next character,
            // F3 all the rest of it, from where this line has got to.
            if (last && ed.line().size() < last->size()) {
                ed.move_to(ed.line().size());
                std::string more = last->substr(ed.line().size(), k == kF1 ? 1 : std::string::npos);
                for (char c : more) ed.insert(c);
            }
            break;
        case kCtrlZ:
        case kF6:
            if (text) {
                ed.move_to(ed.line().size());
                ed.show("^Z");
                ctrl_z = true;
            }
            break;
        default:
            if (k >= ' ' && k < 0x100 && k != 0x7F) ed.insert(char(k));
            break;
        }
    }
}

std::optional<std::string> read_line(Dos& dos, std::vector<std::string>* history, bool& after_cr) {
    std::string line;
    if (edit_line(dos, history, after_cr, false, line) == LineEnd::input_ended) return std::nullopt;
    return line;
}

}  // namespace pcsim::shell
