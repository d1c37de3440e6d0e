// Test bench for CDEXT.COM: CD-ROM images made by xorriso from files of
// known content, a machine with drives on the four ATA positions, a
// recording handler installed in front of the firmware's int 13h before
// CDEXT goes resident, and int 13h calls issued inside the machine.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devices/ata.h"
#include "devices/atapi_cdrom.h"
#include "pcsim/machine.h"

namespace cdext_test {

namespace fs = std::filesystem;

constexpr uint32_t kBlock = 2048;

// Byte `i` of a fixture file `seed`: differs between files, blocks and bytes.
inline uint8_t file_byte(int seed, uint64_t i) {
    return uint8_t(i * 13 + (i >> 11) * 7 + (i >> 8) + seed * 41);
}

// An ISO 9660 image of a few files made by xorriso, with each file's block
// address read back from the image's root directory.
class Iso {
public:
    struct File {
        std::string name;
        uint64_t size;
        int seed;
    };
    explicit Iso(const std::vector<File>& files);
    ~Iso();
    Iso(const Iso&) = delete;
    Iso& operator=(const Iso&) = delete;

    const std::string& path() const { return path_; }
    uint32_t blocks() const { return uint32_t(image_.size() / kBlock); }
    // Block address of a file (throws if it is not in the root directory).
    uint32_t lba(const std::string& name) const;
    // The image's bytes of blocks [first, first + count).
    std::vector<uint8_t> bytes(uint32_t first, uint32_t count) const;
    // The content the file was made with.
    static std::vector<uint8_t> content(const File& f);

private:
    fs::path dir_;
    std::string path_;
    std::vector<uint8_t> image_;
    std::map<std::string, uint32_t> lba_;
};

// The standard fixture disc: a text file and a file of 300 blocks.
const Iso& standard_iso();
inline const Iso::File kBig{"BIG.BIN", 300 * kBlock, 1};
inline const Iso::File kSmall{"HELLO.TXT", 5000, 2};

// Register values as int 13h returned them.
using Regs = pcsim::Machine::Regs;
inline bool cf(const Regs& r) { return r.flags & 1; }

// What the recording handler saw when a call reached it.
struct Seen {
    uint16_t ax, bx, cx, dx, si, di, bp, sp, ds, es, ss, fs, gs, flags, count;
    bool operator==(const Seen&) const = default;
};

class Rig {
public:
    // ata[channel][unit]; by default a CD-ROM on every position.
    explicit Rig(std::optional<pcsim::MachineConfig> config = std::nullopt, bool install = true);

    pcsim::Machine m;
    pcsim::RunResult install_result;
    uint16_t work_seg = 0;  // the test's own block: handler, call stub, records

    // Runs CDEXT.COM once more.
    pcsim::RunResult install();
    // int 13h issued inside the machine on the kernel's stack.
    Regs int13(Regs in);
    Regs int13(uint16_t ax, uint8_t dl, uint16_t bx = 0, uint16_t ds = 0, uint16_t si = 0);
    Seen seen() const;
    // int 15h AX=9100h (interrupt complete) and 9000h (device busy) calls so far.
    uint16_t interrupt_complete_calls() const;
    uint16_t device_busy_calls() const;
    // The next device-busy call issues int 13h AH=01h DL=E0h; its result.
    void nest_status_call_in_next_busy_call();
    Regs nested_status_call() const;

    // 42h with a packet at kPacketSeg:0 and the buffer at buffer seg:off;
    // lba_high is the upper half of the packet's 64-bit block address.
    struct Read {
        Regs regs;
        uint8_t count_after;
    };
    Read read(uint8_t dl, uint32_t lba, uint8_t count, uint16_t buf_seg = kBufferSeg, uint16_t buf_off = 0,
              uint8_t packet_size = 0x10, uint32_t lba_high = 0);
    std::vector<uint8_t> memory(uint16_t seg, uint16_t off, uint32_t n);
    void fill(uint16_t seg, uint16_t off, uint32_t n, uint8_t value);

    pcsim::AtaDevice* device(int drive_index) {
        return m.ata_channel(drive_index >> 1).device(drive_index & 1);
    }
    pcsim::AtaChannel& channel(int drive_index) { return m.ata_channel(drive_index >> 1); }
    // Vectors 76h, 77h and the slave controller's mask, to compare around calls.
    struct Hooks {
        uint32_t v76, v77;
        uint8_t slave_mask;
        bool operator==(const Hooks&) const = default;
    };
    Hooks hooks();

    static constexpr uint16_t kPacketSeg = 0x1F00;
    static constexpr uint16_t kBufferSeg = 0x2000;

private:
    uint16_t stub_off_ = 0;
};

pcsim::MachineConfig cd_everywhere(const std::string& iso);

// Address of a symbol of the linked CDEXT image (its offset in the
// program's segment), from the ELF file the image was made of.
uint16_t resident_symbol(const char* name);

// Calls that take CDEXT's private stack deepest, named: each function, the
// read on the interrupt and the polled course, a device that aborts.
struct NamedCall {
    const char* name;
    std::function<void(Rig&)> run;
};
const std::vector<NamedCall>& deep_calls();

}  // namespace cdext_test
