// The console the firmware and the kernel share: keys from a script or the
// host, output captured and, for people, shown on the host terminal.
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "pcsim/machine.h"

namespace pcsim {

class Console {
public:
    explicit Console(const MachineConfig& cfg) : cfg(cfg) {}
    ~Console() { leave_raw_terminal(); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    void add_keys(const std::vector<Key>& more) { keys.insert(keys.end(), more.begin(), more.end()); }
    // Next key, or nullopt when input is exhausted (scripted or host EOF).
    std::optional<Key> next_key(bool wait = true);
    bool key_ready();
    // The key next_key would give; key_ready() must have said there is one.
    const Key& peek_key() const { return keys.front(); }

    void write(uint8_t c);
    void write(const std::string& s) { for (char c : s) write(uint8_t(c)); }
    std::string& output() { return output_; }  // everything written so far

    // The serial port as the console. Once the guest has opened the port,
    // what it sends is the console's output and what is typed goes to it:
    // the firmware's teletype output is then kept apart (screen()), so the
    // output holds each character once, and int 16h gets only the keys that
    // have no form on a serial line (extended keys without a terminal
    // sequence). Before that, the keys are the keyboard's.
    void open_serial() { serial_open_ = true; }
    bool serial_open() const { return serial_open_; }
    void write_serial(uint8_t c) { write(c); }
    void write_screen(uint8_t c);
    const std::string& screen() const { return screen_; }
    // The next byte for the serial line, or nothing for now.
    std::optional<uint8_t> next_serial_byte();
    // For int 16h: whether a key is waiting and the next one; with the
    // serial port open only the keys it cannot carry.
    bool keyboard_key_ready();
    std::optional<Key> next_keyboard_key(bool wait = true);
    // Nothing is left to type and nothing more can come (scripted keys used
    // up, or the host's input ended).
    bool input_ended();
    // The host's input is open but has nothing yet: waits up to `ms`
    // milliseconds for it; false when it did not wait (keys are queued).
    bool host_may_send() const { return cfg.host_console && !host_eof; }
    bool wait_for_host(int ms);
    // Instructions run when the first line end was written (0: none yet),
    // counted by `counter`.
    void count_instructions(std::function<uint64_t()> counter) { counter_ = std::move(counter); }
    uint64_t first_line_at() const { return first_line_at_; }

    // The host terminal in raw mode while programs run; held, it stays raw
    // between runs too.
    void enter_raw_terminal();
    void leave_raw_terminal();
    bool raw_held() const { return raw_held_; }
    void hold_raw_terminal(bool on) {
        raw_held_ = on;
        if (on) enter_raw_terminal();
        else leave_raw_terminal();
    }

private:
    void read_host_keys(bool wait);

    const MachineConfig& cfg;
    std::deque<Key> keys;
    std::string output_;
    bool host_eof = false;
    bool raw_terminal = false;
    bool raw_held_ = false;
    uint8_t last_host_byte = 0;
    bool serial_open_ = false;
    std::string screen_;
    std::deque<uint8_t> serial_bytes_;  // the rest of a key's terminal sequence
    std::function<uint64_t()> counter_;
    uint64_t first_line_at_ = 0;
};

}  // namespace pcsim
