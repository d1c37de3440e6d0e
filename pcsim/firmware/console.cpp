// The console: keys from a script or the host, output captured and, for
// people, shown on the host terminal.
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <stdexcept>

#include "firmware/console.h"

namespace pcsim {

namespace {
termios saved_termios;

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = char(tolower(c));
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Ctrl-Break as the keyboard gives it: no character, no scan code.
constexpr Key kCtrlBreak{0, 0};

// The scan code of a key a terminal sends as an escape sequence: the cursor
// and editing keys (ESC [ A, ESC O H, ESC [ 3 ~, ...) and the function keys
// (ESC O P to ESC O S for F1-F4, ESC [ n ~ for F1-F12, ESC [ [ A to E for
// F1-F5 on the Linux console). The length of the sequence, or 0 when the
// bytes are no key known here.
size_t terminal_key(const uint8_t* b, size_t n, Key& k) {
    if (n < 3 || b[0] != 0x1B || (b[1] != '[' && b[1] != 'O')) return 0;
    auto key = [&](uint8_t scan, size_t len) {
        k = Key{0, scan};
        return scan ? len : 0;
    };
    switch (b[2]) {
    case 'A': return key(0x48, 3);
    case 'B': return key(0x50, 3);
    case 'C': return key(0x4D, 3);
    case 'D': return key(0x4B, 3);
    case 'H': return key(0x47, 3);
    case 'F': return key(0x4F, 3);
    case 'P': case 'Q': case 'R': case 'S':
        return key(b[1] == 'O' ? uint8_t(0x3B + (b[2] - 'P')) : 0, 3);
    case '[':
        return n >= 4 && b[3] >= 'A' && b[3] <= 'E' ? key(uint8_t(0x3B + (b[3] - 'A')), 4) : 0;
    }
    if (b[1] != '[') return 0;
    size_t at = 2;
    unsigned number = 0;
    while (at < n && at < 5 && b[at] >= '0' && b[at] <= '9') number = number * 10 + unsigned(b[at++] - '0');
    if (at == 2 || at >= n || b[at] != '~') return 0;
    uint8_t scan = 0;
    if (number >= 1 && number <= 8) {
        static const uint8_t editing[] = {0x47, 0x52, 0x53, 0x4F, 0x49, 0x51, 0x47, 0x4F};
        scan = editing[number - 1];
    } else if (number >= 11 && number <= 15) {
        scan = uint8_t(0x3B + (number - 11));  // F1-F5
    } else if (number >= 17 && number <= 21) {
        scan = uint8_t(0x40 + (number - 17));  // F6-F10
    } else if (number == 23 || number == 24) {
        scan = uint8_t(0x85 + (number - 23));  // F11, F12
    }
    return key(scan, at + 1);
}
}  // namespace

std::vector<Key> keys_from_bytes(const std::string& bytes) {
    std::vector<Key> out;
    for (char c : bytes) out.push_back(Key{uint8_t(c), 0});
    return out;
}

std::vector<Key> parse_key_script(const std::string& s) {
    std::vector<Key> out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\') { out.push_back(Key{uint8_t(s[i]), 0}); continue; }
        if (++i >= s.size()) throw std::invalid_argument("input script ends with a backslash");
        char c = s[i];
        auto hex2 = [&]() {
            if (i + 2 >= s.size() + 0 && i + 2 > s.size()) throw std::invalid_argument("short \\x or \\k escape");
            int a = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
            int b = i + 2 < s.size() ? hex_digit(s[i + 2]) : -1;
            if (a < 0 || b < 0) throw std::invalid_argument("bad hex escape in input script");
            i += 2;
            return uint8_t(a * 16 + b);
        };
        switch (c) {
        case 'r': out.push_back({0x0D, 0x1C}); break;
        case 'n': out.push_back({0x0A, 0}); break;
        case 't': out.push_back({0x09, 0x0F}); break;
        case 'e': out.push_back({0x1B, 0x01}); break;
        case 'b': out.push_back({0x08, 0x0E}); break;
        case 'c': out.push_back({0x03, 0x2E}); break;
        case '\\': out.push_back({'\\', 0x2B}); break;
        case 'x': out.push_back({hex2(), 0}); break;
        case 'k': out.push_back({0, hex2()}); break;
        default: throw std::invalid_argument(std::string("unknown escape \\") + c + " in input script");
        }
    }
    return out;
}

void Console::enter_raw_terminal() {
    if (raw_terminal || !cfg.host_console || !isatty(0)) return;
    if (tcgetattr(0, &saved_termios) != 0) return;
    termios t = saved_termios;
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ISIG);
    t.c_iflag &= ~tcflag_t(ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);  // programs write their own CR LF
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
    tcsetattr(0, TCSANOW, &t);
    raw_terminal = true;
}

void Console::leave_raw_terminal() {
    if (!raw_terminal) return;
    tcsetattr(0, TCSANOW, &saved_termios);
    raw_terminal = false;
}

// Pulls what the host has into the key queue. With `wait`, blocks for at
// least one byte unless the host input has ended.
void Console::read_host_keys(bool wait) {
    if (host_eof) return;
    pollfd p{0, POLLIN, 0};
    if (!wait && poll(&p, 1, 0) <= 0) return;
    uint8_t buf[64];
    ssize_t n = read(0, buf, raw_terminal ? sizeof buf : 1);
    if (n <= 0) { host_eof = true; return; }
    for (ssize_t i = 0; i < n; ++i) {
        uint8_t c = buf[i];
        if (raw_terminal && c == 0x1B) {
            Key k;
            if (size_t len = terminal_key(buf + i, size_t(n - i), k)) {
                keys.push_back(k);
                i += ssize_t(len) - 1;
                continue;
            }
        }
        // On a bare PC the host's Ctrl-] ends the input: the booted system
        // never ends by itself.
        if (raw_terminal && c == 0x1D && cfg.bare) {
            host_eof = true;
            break;
        }
        // A terminal has no Ctrl-Break key: Ctrl-\ stands for it.
        if (raw_terminal && c == 0x1C) { keys.push_back(kCtrlBreak); continue; }
        if (raw_terminal && c == 0x7F) c = 0x08;
        if (!raw_terminal && c == '\n') {
            // Piped text: a line end is the Enter key, whether LF or CR LF.
            bool after_cr = last_host_byte == '\r';
            last_host_byte = c;
            if (after_cr) continue;
            c = '\r';
        } else {
            last_host_byte = c;
        }
        keys.push_back({c, c == '\r' ? uint8_t(0x1C) : uint8_t(0)});
    }
}

std::optional<Key> Console::next_key(bool wait) {
    if (keys.empty() && cfg.host_console) {
        fflush(stdout);
        read_host_keys(wait);
    }
    if (keys.empty()) return std::nullopt;
    Key k = keys.front();
    keys.pop_front();
    return k;
}

bool Console::key_ready() {
    if (keys.empty() && cfg.host_console) read_host_keys(false);
    return !keys.empty();
}

void Console::write(uint8_t c) {
    output_.push_back(char(c));
    if (c == '\n' && !first_line_at_ && counter_) first_line_at_ = counter_();
    if (cfg.host_console || cfg.host_output) {
        fputc(c, stdout);
        if (c == '\n' || raw_terminal) fflush(stdout);
    }
}

void Console::write_screen(uint8_t c) {
    screen_.push_back(char(c));
    if (!serial_open_) write(c);
}

namespace {
// What a terminal sends over a serial line for an extended key (empty: no
// such key on a terminal).
std::string terminal_sequence(uint8_t scan) {
    switch (scan) {
    case 0x48: return "\x1b[A";
    case 0x50: return "\x1b[B";
    case 0x4D: return "\x1b[C";
    case 0x4B: return "\x1b[D";
    case 0x47: return "\x1b[H";
    case 0x4F: return "\x1b[F";
    case 0x52: return "\x1b[2~";
    case 0x53: return "\x1b[3~";
    case 0x49: return "\x1b[5~";
    case 0x51: return "\x1b[6~";
    default: return {};
    }
}
bool serial_can_carry(const Key& k) { return k.ascii || !terminal_sequence(k.scan).empty(); }
}  // namespace

std::optional<uint8_t> Console::next_serial_byte() {
    if (serial_bytes_.empty()) {
        if (keys.empty() && cfg.host_console) read_host_keys(false);
        if (keys.empty() || !serial_can_carry(keys.front())) {
            // The guest waits: what it wrote must show before anyone types.
            if (cfg.host_console || cfg.host_output) fflush(stdout);
            return std::nullopt;
        }
        Key k = keys.front();
        keys.pop_front();
        if (k.ascii) return k.ascii;
        for (char c : terminal_sequence(k.scan)) serial_bytes_.push_back(uint8_t(c));
    }
    uint8_t b = serial_bytes_.front();
    serial_bytes_.pop_front();
    return b;
}

bool Console::keyboard_key_ready() {
    if (!key_ready()) return false;
    return !serial_open_ || !serial_can_carry(keys.front());
}

std::optional<Key> Console::next_keyboard_key(bool wait) {
    if (!serial_open_) return next_key(wait);
    if (!keyboard_key_ready()) return std::nullopt;
    return next_key(false);
}

bool Console::input_ended() {
    if (!keys.empty() || !serial_bytes_.empty()) return false;
    if (cfg.host_console) read_host_keys(false);
    return keys.empty() && !host_may_send();
}

bool Console::wait_for_host(int ms) {
    if (!host_may_send() || !keys.empty()) return false;
    fflush(stdout);
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) read_host_keys(false);
    return true;
}

}  // namespace pcsim
