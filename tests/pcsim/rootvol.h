// Test helper: a machine booted from a root volume through the real
// ROOTFS.COM, and DOS file calls made from the host as its root process.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "asm.h"
#include "helpers.h"
#include "machine_calls.h"
#include "pcsim/machine.h"

inline fs::path built_com(const std::string& name) { return fs::path(PCSIM_BIN_DIR) / (name + ".COM"); }

// C: is a host folder holding ROOTFS.COM; disk 0 is the volume image, which
// ROOTFS.COM 0 mounts as D:.
struct RootMachine {
    TempDrive boot;
    std::string image;
    pcsim::Machine m;

    explicit RootMachine(const std::string& volume_image, pcsim::MachineConfig cfg = {})
        : image(volume_image), m(with_limit(cfg)) {
        fs::copy_file(built_com("ROOTFS"), boot.dir() / "ROOTFS.COM");
        m.mount_folder('C', boot.dir().string());
        m.add_disk(0, image);
    }
    // The driver runs on a machine as demanding as a real PC.
    static pcsim::MachineConfig with_limit(pcsim::MachineConfig cfg) {
        cfg = testutil::as_real_hardware(cfg);
        cfg.max_instructions = 200'000'000;
        return cfg;
    }
    pcsim::RunResult install() { return m.run("C:\\ROOTFS.COM", "0"); }
};

// DOS calls through int 21h from the host, with names and data in a buffer
// segment; every answer is written as text so that runs compare.
class Dos {
public:
    static constexpr uint16_t seg = 0x9000;
    explicit Dos(pcsim::Machine& m) : m_(m) {}

    pcsim::Machine::Regs call(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0,
                              uint16_t si = 0, uint16_t di = 0) {
        return testutil::dos_call(m_, seg, ax, bx, cx, dx, si, di);
    }
    static bool failed(const pcsim::Machine::Regs& r) { return r.flags & 1; }
    static std::string err(const pcsim::Machine::Regs& r) {
        char b[16];
        snprintf(b, sizeof b, "error %02X", r.ax);
        return b;
    }
    uint16_t name(const std::string& n, uint16_t at = 0) {
        m_.write_bytes(seg, at, n.c_str(), n.size() + 1);
        return at;
    }
    // Handle, or a negative error code.
    int open(const std::string& n, uint8_t mode) {
        auto r = call(uint16_t(0x3D00 | mode), 0, 0, name(n));
        return failed(r) ? -int(r.ax) : r.ax;
    }
    int create(const std::string& n, uint16_t attributes = 0, bool only_new = false) {
        auto r = call(only_new ? 0x5B00 : 0x3C00, 0, attributes, name(n));
        return failed(r) ? -int(r.ax) : r.ax;
    }
    std::string write(int h, const std::string& data) {
        m_.write_bytes(seg, 0x1000, data.data(), data.size());
        auto r = call(0x4000, uint16_t(h), uint16_t(data.size()), 0x1000);
        return failed(r) ? err(r) : "wrote " + std::to_string(r.ax);
    }
    std::string read(int h, uint16_t n, std::string& data) {
        auto r = call(0x3F00, uint16_t(h), n, 0x1000);
        if (failed(r)) return err(r);
        data.assign(reinterpret_cast<const char*>(m_.memory()) + (uint32_t(seg) << 4) + 0x1000, r.ax);
        return "read " + std::to_string(r.ax);
    }
    std::string seek(int h, uint8_t whence, int32_t offset) {
        auto r = call(uint16_t(0x4200 | whence), uint16_t(h), uint16_t(uint32_t(offset) >> 16), uint16_t(offset));
        return failed(r) ? err(r) : "at " + std::to_string(uint32_t(r.dx) << 16 | r.ax);
    }
    std::string simple(uint16_t ax, const std::string& n, uint16_t cx = 0) {
        auto r = call(ax, 0, cx, name(n));
        return failed(r) ? err(r) : "ok";
    }
    std::string close(int h) { auto r = call(0x3E00, uint16_t(h)); return failed(r) ? err(r) : "ok"; }
    std::string remove(const std::string& n) { return simple(0x4100, n); }
    std::string mkdir(const std::string& n) { return simple(0x3900, n); }
    std::string rmdir(const std::string& n) { return simple(0x3A00, n); }
    std::string chdir(const std::string& n) { return simple(0x3B00, n); }
    std::string rename(const std::string& a, const std::string& b) {
        name(a);
        name(b, 0x200);
        auto r = call(0x5600, 0, 0, 0, 0, 0x200);
        return failed(r) ? err(r) : "ok";
    }
    std::string attributes(const std::string& n) {
        auto r = call(0x4300, 0, 0, name(n));
        char b[16];
        snprintf(b, sizeof b, "attr %02X", r.cx);
        return failed(r) ? err(r) : b;
    }
    std::string set_attributes(const std::string& n, uint16_t a) { return simple(0x4301, n, a); }
    std::string cwd(char drive) {
        auto r = call(0x4700, 0, 0, uint16_t(drive - 'A' + 1), 0x300);
        return failed(r) ? err(r) : "\\" + std::string(reinterpret_cast<const char*>(m_.memory()) + (uint32_t(seg) << 4) + 0x300);
    }
    // Names (with size for files) a search finds, in its order.
    std::string find(const std::string& pattern, uint16_t attributes) {
        call(0x1A00, 0, 0, 0x400);
        auto r = call(0x4E00, 0, attributes, name(pattern));
        std::string out;
        const uint8_t* dta = m_.memory() + (uint32_t(seg) << 4) + 0x400;
        while (!failed(r)) {
            uint32_t size;
            std::memcpy(&size, dta + 0x1A, 4);
            out += std::string(reinterpret_cast<const char*>(dta + 0x1E));
            out += (dta[0x15] & 0x10) ? "/ " : ":" + std::to_string(size) + " ";
            r = call(0x4F00);
        }
        return out + (r.ax == 0x12 ? "end" : err(r));
    }
    std::string file_time(int h, uint16_t* time = nullptr, uint16_t* date = nullptr) {
        auto r = call(0x5700, uint16_t(h));
        if (time) *time = r.cx;
        if (date) *date = r.dx;
        char b[32];
        snprintf(b, sizeof b, "time %04X date %04X", r.cx, r.dx);
        return failed(r) ? err(r) : b;
    }
    std::string set_file_time(int h, uint16_t time, uint16_t date) {
        auto r = call(0x5701, uint16_t(h), time, date);
        return failed(r) ? err(r) : "ok";
    }

private:
    pcsim::Machine& m_;
};
