// The int 21h calls behind the prompt's commands.
#include "shell/dos.h"

#include <algorithm>
#include <stdexcept>

namespace pcsim::shell {

namespace {
// Places in the shell's block of emulated memory.
constexpr uint16_t kPathA = 0x000, kPathB = 0x080, kTransferArea = 0x100, kDirName = 0x180, kKeyboardCall = 0x1F0;
constexpr uint16_t kData = 0x200;
constexpr uint16_t kBlockParagraphs = (kData + kDataSize) / 16;
constexpr uint16_t kMaxPath = 127;

bool failed(const Machine::Regs& r) { return r.flags & 1; }
}  // namespace

Dos::Dos(Machine& m) : m_(m) {
    Machine::Regs r;
    r.ax = 0x4800;
    r.bx = kBlockParagraphs;
    r = call(r);
    if (failed(r)) throw std::runtime_error("not enough memory for the command prompt");
    seg_ = r.ax;
    // INT 16h; RETF: the keyboard asked as a program asks it.
    static const uint8_t stub[] = {0xCD, 0x16, 0xCB};
    m_.write_bytes(seg_, kKeyboardCall, stub, sizeof stub);
}

Dos::~Dos() {
    Machine::Regs r;
    r.ax = 0x4900;
    r.es = seg_;
    try {
        call(r);
    } catch (const std::exception&) {
        // The machine could not run the call: nothing more to give back.
    }
}

Machine::Regs Dos::call(Machine::Regs r) {
    if (!r.ds) r.ds = seg_;
    if (!r.es) r.es = seg_;
    return m_.int21(r);
}

bool Dos::put_path(uint16_t offset, const std::string& path) {
    if (path.size() > kMaxPath || path.find('\0') != std::string::npos) return false;
    m_.write_bytes(seg_, offset, path.c_str(), path.size() + 1);
    return true;
}

uint16_t Dos::path_call(uint8_t ah, uint8_t al, const std::string& path, Machine::Regs& r) {
    if (!put_path(kPathA, path)) return 3;  // path not found
    r.ax = uint16_t(ah << 8 | al);
    r.dx = kPathA;
    r = call(r);
    return failed(r) ? r.ax : 0;
}

void Dos::write(const std::string& text) {
    for (size_t at = 0; at < text.size(); at += kDataSize) {
        std::string part = text.substr(at, kDataSize);
        uint16_t put;
        write(1, part, put);
    }
}

int Dos::key() {
    if (!m_.config().host_console) {
        // Scripted keys: when none are left the prompt's input has ended.
        Machine::Regs r;
        r.ax = 0x0B00;
        if ((call(r).ax & 0xFF) == 0) return -1;
    }
    try {
        // Taken from the keyboard as a program takes it (int 16h AH=00h),
        // so that Ctrl-Break (no character, no scan code) is a key of its
        // own rather than the first half of an extended one.
        Machine::Regs r = keyboard(0x00);
        uint8_t ascii = uint8_t(r.ax), scan = uint8_t(r.ax >> 8);
        if (ascii == 0 && scan == 0) return kCtrlBreak;
        return ascii && ascii != 0xE0 ? ascii : 0x100 | scan;
    } catch (const std::exception&) {
        return -1;  // the host's input ended while the keyboard waited
    }
}

Machine::Regs Dos::keyboard(uint8_t ah) {
    Machine::Regs r;
    r.ax = uint16_t(ah << 8);
    r.ds = r.es = seg_;
    return m_.far_call(seg_, kKeyboardCall, r);
}

int Dos::peek_key() {
    Machine::Regs r = keyboard(0x01);
    if (r.flags & 0x40) return -1;  // ZF: nothing waiting
    uint8_t ascii = uint8_t(r.ax), scan = uint8_t(r.ax >> 8);
    if (ascii == 0 && scan == 0) return kCtrlBreak;
    return ascii && ascii != 0xE0 ? ascii : 0x100 | scan;
}

void Dos::take_key() {
    try {
        keyboard(0x00);
    } catch (const std::exception&) {
        // Nothing was left to take.
    }
}

int Dos::current_drive() {
    Machine::Regs r;
    r.ax = 0x1900;
    return call(r).ax & 0xFF;
}

bool Dos::select_drive(int drive) {
    Machine::Regs r;
    r.ax = 0x0E00;
    r.dx = uint16_t(drive);
    call(r);
    return current_drive() == drive;
}

uint16_t Dos::current_directory(int drive, std::string& dir) {
    Machine::Regs r;
    r.ax = 0x4700;
    r.dx = uint16_t(drive + 1);
    r.si = kDirName;
    r = call(r);
    if (failed(r)) return r.ax;
    dir.clear();
    for (uint16_t i = 0; i < 64; ++i) {
        uint8_t c = m_.read8(seg_, uint16_t(kDirName + i));
        if (!c) break;
        dir.push_back(char(c));
    }
    return 0;
}

uint16_t Dos::change_directory(const std::string& path) {
    Machine::Regs r;
    return path_call(0x3B, 0, path, r);
}

uint16_t Dos::make_directory(const std::string& path) {
    Machine::Regs r;
    return path_call(0x39, 0, path, r);
}

uint16_t Dos::remove_directory(const std::string& path) {
    Machine::Regs r;
    return path_call(0x3A, 0, path, r);
}

uint16_t Dos::remove(const std::string& path) {
    Machine::Regs r;
    return path_call(0x41, 0, path, r);
}

uint16_t Dos::rename(const std::string& from, const std::string& to) {
    if (!put_path(kPathB, to)) return 3;
    Machine::Regs r;
    r.di = kPathB;
    return path_call(0x56, 0, from, r);
}

uint16_t Dos::attributes(const std::string& path, uint16_t& attributes) {
    Machine::Regs r;
    uint16_t e = path_call(0x43, 0, path, r);
    attributes = r.cx;
    return e;
}

uint16_t Dos::free_space(int drive, uint64_t& bytes) {
    Machine::Regs r;
    r.ax = 0x3600;
    r.dx = uint16_t(drive + 1);
    r = call(r);
    if (r.ax == 0xFFFF) return 0x0F;  // invalid drive
    bytes = uint64_t(r.ax) * r.bx * r.cx;
    return 0;
}

uint16_t Dos::find(const std::string& pattern, uint16_t attributes, std::vector<FoundEntry>& out) {
    out.clear();
    Machine::Regs r;
    r.ax = 0x1A00;
    r.dx = kTransferArea;
    call(r);
    r = Machine::Regs{};
    r.cx = attributes;
    uint16_t e = path_call(0x4E, 0, pattern, r);
    while (!e) {
        FoundEntry f;
        f.attributes = m_.read8(seg_, kTransferArea + 0x15);
        f.time = m_.read16(seg_, kTransferArea + 0x16);
        f.date = m_.read16(seg_, kTransferArea + 0x18);
        f.size = uint32_t(m_.read16(seg_, kTransferArea + 0x1A)) | uint32_t(m_.read16(seg_, kTransferArea + 0x1C)) << 16;
        for (uint16_t i = 0; i < 13; ++i) {
            uint8_t c = m_.read8(seg_, uint16_t(kTransferArea + 0x1E + i));
            if (!c) break;
            f.name.push_back(char(c));
        }
        out.push_back(f);
        r = Machine::Regs{};
        r.ax = 0x4F00;
        r = call(r);
        e = failed(r) ? r.ax : 0;
    }
    // Running out of entries after the first one is the normal end.
    return out.empty() ? e : 0;
}

void Dos::opened(uint16_t handle) {
    closed(handle);
    open_.push_back(handle);
}

void Dos::closed(uint16_t handle) { open_.erase(std::remove(open_.begin(), open_.end(), handle), open_.end()); }

void Dos::close_opened_since(const std::vector<uint16_t>& before) {
    std::vector<uint16_t> now = open_;
    for (uint16_t h : now) {
        if (std::find(before.begin(), before.end(), h) != before.end()) continue;
        try {
            close(h);
        } catch (const RequestAborted&) {
            closed(h);  // aborted again while storing it: the handle is gone all the same
        }
    }
}

uint16_t Dos::open(const std::string& path, uint8_t mode, uint16_t& handle) {
    Machine::Regs r;
    uint16_t e = path_call(0x3D, mode, path, r);
    handle = r.ax;
    if (!e) opened(handle);
    return e;
}

uint16_t Dos::create(const std::string& path, uint16_t& handle) { return make_file(0x3C, path, handle); }
uint16_t Dos::create_new(const std::string& path, uint16_t& handle) { return make_file(0x5B, path, handle); }

uint16_t Dos::make_file(uint8_t ah, const std::string& path, uint16_t& handle) {
    Machine::Regs r;
    r.cx = 0;
    uint16_t e = path_call(ah, 0, path, r);
    handle = r.ax;
    if (!e) opened(handle);
    return e;
}

uint16_t Dos::device_info(uint16_t handle, uint16_t& info) {
    Machine::Regs r;
    r.ax = 0x4400;
    r.bx = handle;
    r = call(r);
    info = r.dx;
    return failed(r) ? r.ax : 0;
}

uint16_t Dos::seek_end(uint16_t handle) {
    Machine::Regs r;
    r.ax = 0x4202;
    r.bx = handle;
    r = call(r);
    return failed(r) ? r.ax : 0;
}

uint16_t Dos::duplicate(uint16_t handle, uint16_t& copy) {
    Machine::Regs r;
    r.ax = 0x4500;
    r.bx = handle;
    r = call(r);
    copy = r.ax;
    if (failed(r)) return r.ax;
    opened(copy);
    return 0;
}

uint16_t Dos::force(uint16_t handle, uint16_t onto) {
    Machine::Regs r;
    r.ax = 0x4600;
    r.bx = handle;
    r.cx = onto;
    r = call(r);
    if (failed(r)) return r.ax;
    if (onto != handle) closed(onto);  // the file it named was closed
    return 0;
}

uint16_t Dos::read(uint16_t handle, std::string& data) {
    Machine::Regs r;
    r.ax = 0x3F00;
    r.bx = handle;
    r.cx = kDataSize;
    r.dx = kData;
    r = call(r);
    data.clear();
    if (failed(r)) return r.ax;
    for (uint16_t i = 0; i < r.ax && i < kDataSize; ++i) data.push_back(char(m_.read8(seg_, uint16_t(kData + i))));
    return 0;
}

uint16_t Dos::write(uint16_t handle, const std::string& data, uint16_t& put) {
    put = 0;
    if (data.size() > kDataSize) return 0x0D;  // invalid data
    m_.write_bytes(seg_, kData, data.data(), data.size());
    Machine::Regs r;
    r.ax = 0x4000;
    r.bx = handle;
    r.cx = uint16_t(data.size());
    r.dx = kData;
    r = call(r);
    if (failed(r)) return r.ax;
    put = r.ax;
    return 0;
}

uint16_t Dos::close(uint16_t handle) {
    Machine::Regs r;
    r.ax = 0x3E00;
    r.bx = handle;
    closed(handle);  // gone even when storing it fails or is aborted
    r = call(r);
    return failed(r) ? r.ax : 0;
}

uint16_t Dos::file_time(uint16_t handle, uint16_t& time, uint16_t& date) {
    Machine::Regs r;
    r.ax = 0x5700;
    r.bx = handle;
    r = call(r);
    if (failed(r)) return r.ax;
    time = r.cx;
    date = r.dx;
    return 0;
}

uint16_t Dos::set_file_time(uint16_t handle, uint16_t time, uint16_t date) {
    Machine::Regs r;
    r.ax = 0x5701;
    r.bx = handle;
    r.cx = time;
    r.dx = date;
    r = call(r);
    return failed(r) ? r.ax : 0;
}

uint16_t Dos::version() {
    Machine::Regs r;
    r.ax = 0x3000;
    return call(r).ax;
}

void Dos::date(uint16_t& year, uint8_t& month, uint8_t& day, uint8_t& weekday) {
    Machine::Regs r;
    r.ax = 0x2A00;
    r = call(r);
    year = r.cx;
    month = uint8_t(r.dx >> 8);
    day = uint8_t(r.dx);
    weekday = uint8_t(r.ax);
}

void Dos::time(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths) {
    Machine::Regs r;
    r.ax = 0x2C00;
    r = call(r);
    hour = uint8_t(r.cx >> 8);
    minute = uint8_t(r.cx);
    second = uint8_t(r.dx >> 8);
    hundredths = uint8_t(r.dx);
}

uint16_t Dos::exit_code() {
    Machine::Regs r;
    r.ax = 0x4D00;
    return call(r).ax;
}

}  // namespace pcsim::shell
