// The prompt's side of int 21h: each kernel service the shell uses, called
// from the host as the root process, with names and data passed through a
// block of emulated memory the shell owns.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "pcsim/machine.h"

namespace pcsim::shell {

// One directory entry as find first/next leave it in the transfer area.
struct FoundEntry {
    std::string name;  // "NAME.EXT"
    uint8_t attributes = 0;
    uint16_t time = 0, date = 0;
    uint32_t size = 0;
    bool is_directory() const { return attributes & 0x10; }
};

constexpr uint16_t kAttrDirectory = 0x10, kAttrVolume = 0x08, kAttrHidden = 0x02, kAttrSystem = 0x04;
constexpr uint16_t kDataSize = 0x1000;  // bytes one read or write moves
// What key() gives for Ctrl-Break, which the keyboard hands out as a key
// with neither a character nor a scan code.
constexpr int kCtrlBreak = 0x100;

// Every call returns 0 or the DOS error code the kernel gave (AX with CF set).
class Dos {
public:
    explicit Dos(Machine& m);
    ~Dos();
    Machine& machine() { return m_; }

    // Console: output goes to handle 1; a key is its character, 0x100 + scan
    // code for an extended key, kCtrlBreak, or -1 when the console input has
    // ended.
    void write(const std::string& text);
    int key();
    // The next key without taking it (int 16h AH=01h, as programs peek at
    // the keyboard): its character, 0x100 + scan code for an extended key,
    // kCtrlBreak, or -1 when none is waiting. take_key() takes it (int 16h AH=00h).
    int peek_key();
    void take_key();

    int current_drive();                   // 0 = A
    bool select_drive(int drive);          // false: no such drive
    uint16_t current_directory(int drive, std::string& dir);  // without the drive and first '\'
    uint16_t change_directory(const std::string& path);
    uint16_t make_directory(const std::string& path);
    uint16_t remove_directory(const std::string& path);
    uint16_t remove(const std::string& path);
    uint16_t rename(const std::string& from, const std::string& to);
    uint16_t attributes(const std::string& path, uint16_t& attributes);
    uint16_t free_space(int drive, uint64_t& bytes);
    // All entries matching a pattern (wildcards in the last part).
    uint16_t find(const std::string& pattern, uint16_t attributes, std::vector<FoundEntry>& out);

    uint16_t open(const std::string& path, uint8_t mode, uint16_t& handle);
    uint16_t create(const std::string& path, uint16_t& handle);
    uint16_t create_new(const std::string& path, uint16_t& handle);  // fails with 50h if it exists
    uint16_t read(uint16_t handle, std::string& data);  // up to kDataSize bytes
    uint16_t write(uint16_t handle, const std::string& data, uint16_t& put);
    uint16_t close(uint16_t handle);
    uint16_t seek_end(uint16_t handle);
    uint16_t device_info(uint16_t handle, uint16_t& info);  // AH=44h AL=00h
    uint16_t duplicate(uint16_t handle, uint16_t& copy);  // AH=45h
    uint16_t force(uint16_t handle, uint16_t onto);        // AH=46h: `onto` becomes `handle`
    uint16_t file_time(uint16_t handle, uint16_t& time, uint16_t& date);
    uint16_t set_file_time(uint16_t handle, uint16_t time, uint16_t date);

    // The handles the prompt's calls opened and has not closed yet, so that
    // a command ended in the middle (Abort at a critical error) has its
    // files closed as a program's are.
    const std::vector<uint16_t>& open_handles() const { return open_; }
    void close_opened_since(const std::vector<uint16_t>& before);

    uint16_t version();    // AL major, AH minor
    // Today (AH=2Ah) and the time of day (AH=2Ch).
    void date(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday);
    void time(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths);
    uint16_t exit_code();  // AH=4Dh: AL status, AH how the program ended

private:
    Machine::Regs call(Machine::Regs r);
    Machine::Regs keyboard(uint8_t ah);
    uint16_t make_file(uint8_t ah, const std::string& path, uint16_t& handle);  // 3Ch or 5Bh
    uint16_t path_call(uint8_t ah, uint8_t al, const std::string& path, Machine::Regs& out);
    bool put_path(uint16_t offset, const std::string& path);
    void opened(uint16_t handle);
    void closed(uint16_t handle);
    Machine& m_;
    uint16_t seg_ = 0;
    std::vector<uint16_t> open_;
};

}  // namespace pcsim::shell
