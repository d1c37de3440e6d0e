// The console the firmware and the kernel share: keys from a script or the
// host, output captured and, for people, shown on the host terminal.
#pragma once

#include <deque>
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
};

}  // namespace pcsim
