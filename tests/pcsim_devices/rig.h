// Test bench for the device models: a clock the test moves, an 8259 pair
// behind an edge counter, one ATA channel, and host-side helpers that talk
// to it through its ports the way a PIO driver does.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "devices/ata.h"
#include "devices/ata_disk.h"
#include "devices/atapi_cdrom.h"
#include "devices/pic.h"

namespace pcsim::test {

class FakeClock : public Clock {
public:
    uint64_t instructions() const override { return instructions_; }
    uint32_t ticks() const override { return ticks_; }
    void advance(uint64_t n) { instructions_ += n; }
    void advance_ticks(uint32_t n) { ticks_ += n; }

private:
    uint64_t instructions_ = 0;
    uint32_t ticks_ = 0;
};

// Forwards to the controller and remembers the rising edges of each line.
class EdgeCounter : public IrqSink {
public:
    explicit EdgeCounter(IrqSink& next) : next_(next) {}
    void set_irq(int line, bool level) override {
        if (level && !levels_[line]) rises_[line]++;
        levels_[line] = level;
        next_.set_irq(line, level);
    }
    int rises(int line) const { return rises_[line]; }
    bool level(int line) const { return levels_[line]; }

private:
    IrqSink& next_;
    std::array<int, 16> rises_{};
    std::array<bool, 16> levels_{};
};

// Byte i of block b of a fixture image: differs between blocks and within one.
inline uint8_t pattern_byte(uint64_t offset) {
    return uint8_t(offset * 7 + (offset >> 11) * 13 + (offset >> 9));
}

// A temporary image of `blocks` blocks of `block_size` bytes of pattern_byte.
class ImageFixture {
public:
    ImageFixture(uint32_t blocks, uint32_t block_size = 2048) {
        static int serial = 0;
        path_ = (std::filesystem::temp_directory_path() /
                 ("pcsim_devices_" + std::to_string(getpid()) + "_" + std::to_string(serial++) + ".img"))
                    .string();
        std::vector<uint8_t> data(uint64_t(blocks) * block_size);
        for (size_t i = 0; i < data.size(); ++i) data[i] = pattern_byte(i);
        std::FILE* f = std::fopen(path_.c_str(), "wb");
        if (f) {
            std::fwrite(data.data(), 1, data.size(), f);
            std::fclose(f);
        }
    }
    ~ImageFixture() { std::filesystem::remove(path_); }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

namespace reg {
constexpr int kData = 0, kError = 1, kFeatures = 1, kCount = 2, kLbaLow = 3, kLbaMid = 4,
              kLbaHigh = 5, kDevice = 6, kStatus = 7, kCommand = 7;
}

inline std::array<uint8_t, 12> read12(uint32_t lba, uint32_t count) {
    return {0xA8, 0, uint8_t(lba >> 24), uint8_t(lba >> 16), uint8_t(lba >> 8), uint8_t(lba),
            uint8_t(count >> 24), uint8_t(count >> 16), uint8_t(count >> 8), uint8_t(count), 0, 0};
}

inline std::array<uint8_t, 12> simple_packet(uint8_t opcode, uint8_t byte4 = 0) {
    std::array<uint8_t, 12> p{};
    p[0] = opcode;
    p[4] = byte4;
    return p;
}

struct Rig {
    FakeClock clock;
    PicPair pic;
    EdgeCounter edges{pic};
    AtaChannel channel;
    int line;

    explicit Rig(int index = 1) : channel(index, edges, clock), line(index == 0 ? 14 : 15) {}

    uint16_t base() const { return channel.command_base(); }
    uint8_t in(int offset) { return uint8_t(channel.in(uint16_t(base() + offset), 1)); }
    void out(int offset, uint8_t value) { channel.out(uint16_t(base() + offset), value, 1); }
    uint8_t status() { return in(reg::kStatus); }
    uint8_t alt_status() { return uint8_t(channel.in(channel.control_port(), 1)); }
    void control(uint8_t value) { channel.out(channel.control_port(), value, 1); }
    uint16_t in_word() { return channel.in(base(), 2); }
    void out_word(uint16_t value) { channel.out(base(), value, 2); }
    int rises() const { return edges.rises(line); }
    bool irq_line() const { return edges.level(line); }
    uint16_t byte_count() { return uint16_t(in(reg::kLbaMid) | in(reg::kLbaHigh) << 8); }

    void select(int device) { out(reg::kDevice, device ? 0x1E : 0x0E); }

    // Lets emulated time pass in small steps, polling Alternate Status so as
    // not to disturb the interrupt, until BSY is off. Returns that status.
    uint8_t wait_not_busy(uint64_t step = 10, int max_steps = 10000) {
        for (int i = 0; i < max_steps; ++i) {
            uint8_t s = alt_status();
            if (!(s & ata::kBsy)) return s;
            clock.advance(step);
        }
        ADD_FAILURE() << "device stayed busy";
        return 0xFF;
    }

    // PACKET with the given byte-count limit, then the 12 packet bytes.
    // Checks the packet phase: DRQ, reason 1, no interrupt.
    void send_packet(const std::array<uint8_t, 12>& packet, uint16_t limit) {
        out(reg::kFeatures, 0);
        out(reg::kLbaMid, uint8_t(limit));
        out(reg::kLbaHigh, uint8_t(limit >> 8));
        int before = rises();
        out(reg::kCommand, ata::kPacket);
        uint8_t s = wait_not_busy();
        ASSERT_EQ(s, 0x58) << "packet request";
        ASSERT_EQ(in(reg::kCount), 0x01) << "interrupt reason for the packet";
        ASSERT_EQ(rises(), before) << "no interrupt for the packet phase";
        for (int i = 0; i < 12; i += 2) out_word(uint16_t(packet[i] | packet[i + 1] << 8));
    }

    std::vector<uint8_t> read_bytes(size_t n) {
        std::vector<uint8_t> out;
        for (size_t i = 0; i < n; i += 2) {
            uint16_t w = in_word();
            out.push_back(uint8_t(w));
            if (i + 1 < n) out.push_back(uint8_t(w >> 8));
        }
        return out;
    }

    struct Block {
        uint8_t status;
        uint8_t reason;
        uint16_t size;
        std::vector<uint8_t> data;
    };
    // Reads data blocks until the command ends; returns them and leaves the
    // final status in `end`.
    std::vector<Block> read_blocks(uint8_t& end, int max_blocks = 100) {
        std::vector<Block> blocks;
        for (int i = 0; i < max_blocks; ++i) {
            wait_not_busy();
            uint8_t s = status();
            if (!(s & ata::kDrq)) {
                end = s;
                return blocks;
            }
            Block b{s, in(reg::kCount), byte_count(), {}};
            b.data = read_bytes(b.size);
            blocks.push_back(std::move(b));
        }
        ADD_FAILURE() << "command never ended";
        end = 0xFF;
        return blocks;
    }
};

}  // namespace pcsim::test
