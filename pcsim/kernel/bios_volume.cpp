// Raw volumes behind a BIOS drive ("bios:80h", "bios:E0h" as a disk's
// backing): the kernel moves every byte of such a volume through int 13h,
// issued inside the emulated machine by a small kernel routine (STI; INT 13h;
// RETF) on a kernel stack, so every handler hooked into the chain sees the
// call. Byte positions and counts become whole blocks of the drive's block
// size, with read-modify-write where a write covers part of a block.
#include <algorithm>
#include <cstring>

#include "kernel/kernel.h"

namespace pcsim {

namespace {

// The kernel's disk buffer, a whole segment out of the way of the memory
// the kernel hands to programs, and its disk address packet and drive
// parameters in the kernel's own segment.
constexpr uint16_t kBufferSeg = 0xD000;
constexpr uint32_t kBufferBytes = 0x10000;
constexpr uint16_t kPacketSeg = kKernelSeg;
constexpr uint16_t kPacketOff = 0x0080;
constexpr uint16_t kParamsOff = 0x00A0;
// The most blocks one extended read or write moves.
constexpr uint32_t kMostBlocks = 127;

constexpr uint8_t kWriteProtected = 0x03;
constexpr uint8_t kUndefinedError = 0xBB;

bool is_cdrom_drive(uint8_t drive) { return drive >= 0xE0 && drive <= 0xEF; }

// The DOS critical-error code of a BIOS disk status; the kernel's error for
// a failed transfer is 13h above it (13h write-protected, 15h not ready,
// 17h data error, 1Bh sector not found, 1Fh general failure, ...).
uint8_t critical_code(uint8_t status) {
    switch (status) {
    case 0x02: return 0x0B;
    case 0x03: return 0x00;
    case 0x04: case 0x0A: case 0x0B: return 0x08;
    case 0x05: case 0x06: case 0x80: case 0xAA: return 0x02;
    case 0x0C: return 0x07;
    case 0x10: return 0x04;
    case 0x40: return 0x06;
    default: return 0x0C;
    }
}
uint16_t dos_error(uint8_t status) { return uint16_t(0x13 + critical_code(status)); }

}  // namespace

class BiosVolume : public OpenFile {
public:
    BiosVolume(Kernel& m, int disk, uint8_t drive) : m_(m), disk_(disk), drive_(drive) {}
    Kind kind() const override { return raw_volume; }
    uint16_t device_info() const override { return 0x0000; }

    uint16_t read(uint8_t* buf, uint16_t n, uint16_t& got) override {
        got = 0;
        learn_geometry();
        uint64_t end = std::min<uint64_t>(pos_ + n, size_);
        for (uint64_t p = pos_; p < end;) {
            uint64_t block = p / block_size_;
            if (!holds(block)) {
                uint32_t blocks = blocks_for(block, end);
                if (uint8_t s = transfer(0x42, block, blocks)) return failed(s);
                hold(block, blocks);
            }
            // Served from the blocks the buffer holds.
            const Kernel::DiskBuffer& b = m_.disk_buffer;
            uint64_t at = p - b.first * block_size_;
            uint32_t take = uint32_t(std::min<uint64_t>(end - p, uint64_t(b.count) * block_size_ - at));
            memcpy(buf + (p - pos_), &m_.mem[linear(kBufferSeg, 0) + uint32_t(at)], take);
            p += take;
        }
        got = uint16_t(end > pos_ ? end - pos_ : 0);
        pos_ += got;
        return kErrNone;
    }

    uint16_t write(const uint8_t* buf, uint16_t n, uint16_t& put) override {
        put = 0;
        if (is_cdrom_drive(drive_)) {
            // A CD-ROM is never written: refused before any call, as the
            // drive would refuse it.
            m_.trace(kTraceDos, "kernel: disk %d (%02Xh) is write-protected\n", disk_, drive_);
            return failed(kWriteProtected);
        }
        learn_geometry();
        uint64_t end = std::min<uint64_t>(pos_ + n, size_);
        for (uint64_t p = pos_; p < end;) {
            uint64_t block = p / block_size_;
            uint32_t within = uint32_t(p % block_size_);
            uint32_t blocks = blocks_for(block, end);
            uint64_t chunk_end = std::min<uint64_t>(end, (block + blocks) * block_size_);
            // Blocks the write covers only in part are read first.
            if (within)
                if (uint8_t s = transfer(0x42, block, 1)) return failed(s);
            if (chunk_end % block_size_ && !(blocks == 1 && within))
                if (uint8_t s = transfer(0x42, block + blocks - 1, 1, uint16_t((blocks - 1) * block_size_)))
                    return failed(s);
            m_.cpu.write(linear(kBufferSeg, 0) + within, buf + (p - pos_), size_t(chunk_end - p));
            // The buffer now holds these blocks as they are to be on the disk.
            if (uint8_t s = transfer(0x43, block, blocks)) return failed(s);
            hold(block, blocks);
            p = chunk_end;
        }
        put = uint16_t(end > pos_ ? end - pos_ : 0);
        pos_ += put;
        return kErrNone;
    }

    uint16_t seek(int64_t offset, int whence, uint32_t& position) override {
        return seek_volume(pos_, offset, whence, position, [this] {
            learn_geometry();
            return size_ == UINT64_MAX ? int64_t(0) : int64_t(size_);
        });
    }

private:
    // The kernel's buffer is shared by every BIOS-backed volume; the
    // machine remembers which drive's blocks it holds, for as long as the
    // media stay the same.
    bool holds(uint64_t block) const {
        const Kernel::DiskBuffer& b = m_.disk_buffer;
        return b.drive == drive_ && b.block_size == block_size_ && b.media == m_.media_generation() &&
               block >= b.first && block - b.first < b.count;
    }
    void hold(uint64_t first, uint32_t count) {
        m_.disk_buffer = {drive_, block_size_, first, count, m_.media_generation()};
    }

    uint32_t most_blocks() const { return std::min<uint32_t>(kBufferBytes / block_size_, kMostBlocks); }
    // Blocks of one call: from `block` to the one holding byte end - 1,
    // at most a buffer's worth.
    uint32_t blocks_for(uint64_t block, uint64_t end) const {
        uint64_t last = (end - 1) / block_size_;
        return uint32_t(std::min<uint64_t>(last - block + 1, most_blocks()));
    }
    // Block size and volume size from int 13h AH=48h, once per open. A
    // drive that does not answer gets the usual block size of its kind
    // and no known end.
    void learn_geometry() {
        if (block_size_) return;
        block_size_ = is_cdrom_drive(drive_) ? 2048 : 512;
        const uint8_t* r = &m_.mem[linear(kPacketSeg, kParamsOff)];
        m_.cpu.fill(kPacketSeg, kParamsOff, 0, 0x1E);
        m_.cpu.write8(kPacketSeg, kParamsOff, 0x1E);
        Machine::Regs regs;
        regs.ax = 0x4800;
        regs.dx = drive_;
        regs.ds = kPacketSeg;
        regs.si = kParamsOff;
        m_.trace(kTraceDos, "kernel: disk %d: int 13h ah=48h dl=%02Xh (drive parameters)\n", disk_, drive_);
        if (m_.kernel_disk_call(regs)) return;
        uint16_t bps = uint16_t(r[0x18] | r[0x19] << 8);
        uint64_t total = 0;
        for (int i = 7; i >= 0; --i) total = total << 8 | r[0x10 + i];
        if (bps >= 512 && bps <= kBufferBytes && !(bps & (bps - 1))) block_size_ = bps;
        // No medium: the sector fields are all ones. A CD-ROM extension
        // reports its last block address, as READ CAPACITY does.
        if ((r[2] & 0x40) || uint32_t(total) == 0xFFFFFFFF) return;
        if (is_cdrom_drive(drive_)) ++total;
        size_ = total * block_size_;
    }

    // One extended read (42h) or write (43h) through the kernel's buffer.
    uint8_t transfer(uint8_t function, uint64_t block, uint32_t blocks, uint16_t offset = 0) {
        // Whatever the call leaves in the buffer is held only if it succeeds.
        m_.disk_buffer.drive = -1;
        uint8_t p[0x10] = {};
        p[0] = 0x10;
        p[2] = uint8_t(blocks);
        p[4] = uint8_t(offset);
        p[5] = uint8_t(offset >> 8);
        p[6] = uint8_t(kBufferSeg);
        p[7] = uint8_t(kBufferSeg >> 8);
        for (int i = 0; i < 8; ++i) p[8 + i] = uint8_t(block >> (8 * i));
        m_.cpu.write(kPacketSeg, kPacketOff, p, sizeof p);
        m_.trace(kTraceDos, "kernel: disk %d: int 13h ah=%02Xh dl=%02Xh block %llu, %u block(s) of %u bytes\n",
                 disk_, function, drive_, (unsigned long long)block, blocks, block_size_);
        Machine::Regs regs;
        regs.ax = uint16_t(function << 8);
        regs.dx = drive_;
        regs.ds = kPacketSeg;
        regs.si = kPacketOff;
        uint8_t s = m_.kernel_disk_call(regs);
        if (s) m_.trace(kTraceDos, "kernel: disk %d: int 13h failed with status %02Xh after %u block(s)\n", disk_, s, m_.mem[linear(kPacketSeg, kPacketOff) + 2]);
        return s;
    }

    // A failed transfer: after a time-out the drive is reset so that a
    // retry finds it idle; the status stays that of the failed transfer,
    // which the firmware's status query then reports.
    uint16_t failed(uint8_t status) {
        if (status == 0x80 || status == 0xAA) {
            Machine::Regs regs;
            regs.dx = drive_;
            m_.kernel_disk_call(regs);
        }
        m_.firmware.set_disk_status(status);
        return dos_error(status);
    }

    Kernel& m_;
    int disk_;
    uint8_t drive_;
    uint64_t pos_ = 0;
    uint32_t block_size_ = 0;
    uint64_t size_ = UINT64_MAX;
};

bool bios_backing(const std::string& backing, uint8_t& drive) {
    if (backing.size() < 6 || backing.compare(0, 5, "bios:") != 0) return false;
    std::string digits = backing.substr(5);
    if (!digits.empty() && (digits.back() == 'h' || digits.back() == 'H')) digits.pop_back();
    if (digits.empty() || digits.size() > 2 || digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
        return false;
    drive = uint8_t(std::stoul(digits, nullptr, 16));
    return true;
}

void Kernel::install_kernel_disk_routine() {
    static const uint8_t routine[] = {0xFB, 0xCD, 0x13, 0xCB};  // STI; INT 13h; RETF
    cpu.write(kKernelSeg, kDiskCallOff, routine, sizeof routine);
}

uint64_t Kernel::media_generation() const {
    uint64_t changes = firmware.disk_writes();
    for (int c = 0; c < 2; ++c)
        for (int u = 0; u < 2; ++u)
            if (const AtaDevice* d = cpu.channel(c).device(u)) changes += d->medium_changes();
    return changes;
}

uint8_t Kernel::kernel_disk_call(Machine::Regs& regs) {
    // Below the caller's frames when the kernel stack is in use already
    // (a driver called by the kernel), else on the kernel stack.
    uint16_t sp = cpu.reg(UC_X86_REG_SS) == kKernelSeg ? uint16_t((cpu.reg(UC_X86_REG_SP) - 0x20) & ~1u)
                                                   : uint16_t(kKernelStackTop - cpu.depth() * 0x100);
    regs.flags = 0x0202;
    uint8_t function = uint8_t(regs.ax >> 8);
    if (!cpu.far_call(kKernelSeg, kDiskCallOff, regs, kKernelSeg, sp)) return kUndefinedError;
    uint8_t status = (regs.flags & 1) ? uint8_t(regs.ax >> 8) : 0;
    if ((regs.flags & 1) && !status) status = kUndefinedError;
    // The last operation's status, whoever served it, is what the
    // firmware's status query reports.
    if (function != 0x00) firmware.set_disk_status(status);
    return status;
}

std::shared_ptr<OpenFile> make_bios_volume(Kernel& m, int disk, uint8_t drive) {
    return std::make_shared<BiosVolume>(m, disk, drive);
}

}  // namespace pcsim
