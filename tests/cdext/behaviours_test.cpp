// The presence check, the capacity and the block read under each behaviour
// in which ATA/ATAPI implementations differ, so that CDEXT is proved on
// pcsim's answers and on the other emulated PC's, not tuned to one.
#include <gtest/gtest.h>

#include "rig.h"

#include <unistd.h>

#include "devices/pic.h"

namespace cdext_test {
namespace {

struct Variant {
    const char* name;
    void (*apply)(pcsim::Machine&);
};
void PrintTo(const Variant& v, std::ostream* os) { *os << v.name; }

void on_both_channels(pcsim::Machine& m, void (*set)(pcsim::AtaBehaviour&)) {
    for (int c = 0; c < 2; ++c) set(m.ata_channel(c).behaviour);
}

const Variant kVariants[] = {
    {"pcsimDefaults", [](pcsim::Machine&) {}},
    {"zeroLimitAbortsSilently",
     [](pcsim::Machine& m) { on_both_channels(m, [](pcsim::AtaBehaviour& b) { b.zero_limit_aborts_silently = true; }); }},
    {"absentSlaveMirrorsMaster",
     [](pcsim::Machine& m) { on_both_channels(m, [](pcsim::AtaBehaviour& b) { b.absent_slave_mirrors_master = true; }); }},
    {"interruptForAbsentDevice",
     [](pcsim::Machine& m) { on_both_channels(m, [](pcsim::AtaBehaviour& b) { b.interrupt_for_absent_device = true; }); }},
    {"errorStatus41h",
     [](pcsim::Machine& m) { on_both_channels(m, [](pcsim::AtaBehaviour& b) { b.error_status_41h = true; }); }},
    {"otherEmulatedPc",
     [](pcsim::Machine& m) {
         on_both_channels(m, [](pcsim::AtaBehaviour& b) {
             b.zero_limit_aborts_silently = b.absent_slave_mirrors_master = true;
             b.interrupt_for_absent_device = b.error_status_41h = true;
         });
         // Ready at once after a command, and requests kept latched in the 8259.
         for (int c = 0; c < 2; ++c)
             for (int u = 0; u < 2; ++u)
                 if (auto* d = m.ata_channel(c).device(u)) d->timing = pcsim::AtaTiming{0, 0, 0};
         m.pic().keep_requests_after_line_falls = true;
     }},
};

// E0h a CD-ROM, E1h absent beside it, E2h a hard disk, E3h a CD-ROM beside it.
class Behaviours : public ::testing::TestWithParam<Variant> {
protected:
    static pcsim::MachineConfig mixed() {
        pcsim::MachineConfig c = cd_everywhere(standard_iso().path());
        c.ata[0][1] = {};
        c.ata[1][0] = {pcsim::AtaUnitConfig::disk, disk_image()};
        return c;
    }
    static std::string disk_image() {
        static std::string path = [] {
            std::string p = (fs::temp_directory_path() / ("cdext_disk_" + std::to_string(getpid()) + ".img")).string();
            std::ofstream(p, std::ios::binary) << std::string(64 * 512, '\x5A');
            return p;
        }();
        return path;
    }
    Rig& rig(pcsim::MachineConfig config) {
        rig_.emplace(config, false);
        GetParam().apply(rig_->m);
        EXPECT_EQ(rig_->install().reason, pcsim::StopReason::resident);
        return *rig_;
    }
    std::optional<Rig> rig_;
};

uint8_t check_extensions(Rig& rig, uint8_t dl) {
    Regs r = rig.int13(0x4100, dl, 0x55AA);
    if (!cf(r)) {
        EXPECT_EQ(r.bx, 0xAA55);
        return 0;
    }
    return uint8_t(r.ax >> 8);
}

TEST_P(Behaviours, PresenceCheckTellsEachKindOfPosition) {
    Rig& r = rig(mixed());
    EXPECT_EQ(check_extensions(r, 0xE0), 0x00) << "CD-ROM";
    EXPECT_EQ(check_extensions(r, 0xE1), 0xAA) << "absent slave";
    EXPECT_EQ(check_extensions(r, 0xE2), 0x01) << "hard disk aborts IDENTIFY PACKET DEVICE";
    EXPECT_EQ(check_extensions(r, 0xE3), 0x00) << "CD-ROM beside a hard disk";
    auto before = r.m.statistics().port_reads;
    auto writes = r.m.statistics().port_writes;
    for (uint8_t dl = 0xE4; dl <= 0xEF; ++dl) EXPECT_EQ(check_extensions(r, dl), 0x01) << "no controller";
    EXPECT_EQ(r.m.statistics().port_reads, before) << "no port touched for E4h-EFh";
    EXPECT_EQ(r.m.statistics().port_writes, writes);
}

TEST_P(Behaviours, PresenceCheckOnAnEmptyChannelEndsWithinTheWait) {
    pcsim::MachineConfig c = cd_everywhere(standard_iso().path());
    c.ata[1][0] = c.ata[1][1] = {};
    Rig& r = rig(c);
    for (uint8_t dl : {0xE2, 0xE3}) {
        uint32_t start = r.m.ticks();
        uint8_t status = check_extensions(r, dl);
        EXPECT_TRUE(status == 0xAA || status == 0x80) << std::hex << int(status);
        EXPECT_LE(r.m.ticks() - start, 20u) << "bounded by one 18-tick wait";
    }
    EXPECT_EQ(check_extensions(r, 0xE0), 0x00) << "the other channel still answers";
}

TEST_P(Behaviours, CapacityOfADiscAndOfNothing) {
    Rig& r = rig(mixed());
    for (uint8_t dl : {0xE0, 0xE1, 0xE2, 0xE3}) {
        uint8_t result[0x1E] = {0x1E};
        r.m.write_bytes(Rig::kPacketSeg, 0, result, sizeof result);
        Regs got = r.int13(0x4800, dl, 0, Rig::kPacketSeg, 0);
        EXPECT_FALSE(cf(got));
        bool disc = dl == 0xE0 || dl == 0xE3;
        EXPECT_EQ(r.m.read16(Rig::kPacketSeg, 2), disc ? 0x0004 : 0x0044) << std::hex << int(dl);
        uint32_t last = uint32_t(r.m.read16(Rig::kPacketSeg, 0x0C)) | uint32_t(r.m.read16(Rig::kPacketSeg, 0x0E)) << 16;
        EXPECT_EQ(last, disc ? standard_iso().blocks() - 1 : 0xFFFFFFFFu);
        EXPECT_EQ(r.m.read16(Rig::kPacketSeg, 0x18), 0x0800);
    }
}

TEST_P(Behaviours, ReadsByteForByteAndLeavesTheHooksAsTheyWere) {
    Rig& r = rig(mixed());
    const Iso& iso = standard_iso();
    auto hooks = r.hooks();
    for (uint8_t dl : {0xE0, 0xE3}) {
        for (uint8_t count : {1, 3, 17}) {
            uint32_t first = iso.lba("BIG.BIN") + count;
            r.fill(Rig::kBufferSeg, 0, 18 * kBlock, 0xEE);
            Rig::Read got = r.read(dl, first, count);
            ASSERT_FALSE(cf(got.regs)) << std::hex << int(dl) << " AH=" << (got.regs.ax >> 8);
            EXPECT_EQ(got.count_after, count);
            EXPECT_EQ(r.memory(Rig::kBufferSeg, 0, count * kBlock), iso.bytes(first, count));
            EXPECT_EQ(r.memory(Rig::kBufferSeg, uint16_t(count * kBlock), 32), std::vector<uint8_t>(32, 0xEE));
            EXPECT_EQ(r.hooks(), hooks) << "vectors 76h/77h and the slave mask after the read";
        }
    }
}

TEST_P(Behaviours, FailedReadsStoreNothingAndSaySo) {
    Rig& r = rig(mixed());
    auto hooks = r.hooks();
    r.fill(Rig::kBufferSeg, 0, kBlock, 0xEE);
    Rig::Read past = r.read(0xE0, standard_iso().blocks(), 2);
    EXPECT_TRUE(cf(past.regs));
    uint8_t status = uint8_t(past.regs.ax >> 8);
    EXPECT_TRUE(status == 0x01 || status == 0x02) << "ILLEGAL REQUEST, with or without ABRT: " << std::hex
                                                  << int(status);
    EXPECT_EQ(past.count_after, 0);
    EXPECT_EQ(r.memory(Rig::kBufferSeg, 0, kBlock), std::vector<uint8_t>(kBlock, 0xEE));
    EXPECT_EQ(r.hooks(), hooks);
    for (uint8_t dl : {0xE1, 0xE2}) {
        Rig::Read nothing = r.read(dl, 16, 1);
        EXPECT_TRUE(cf(nothing.regs)) << std::hex << int(dl);
        EXPECT_EQ(nothing.count_after, 0);
        EXPECT_EQ(r.hooks(), hooks);
    }
    Rig::Read good = r.read(0xE0, 16, 1);
    EXPECT_FALSE(cf(good.regs)) << "the drive still reads after the failures";
}

INSTANTIATE_TEST_SUITE_P(Devices, Behaviours, ::testing::ValuesIn(kVariants),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cdext_test
