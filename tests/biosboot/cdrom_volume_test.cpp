// Raw volumes on ATAPI CD-ROMs, read by the kernel through the real
// CDEXT.COM: any byte range reads back as the disc holds it, the
// extension's vector calls work from inside the kernel's own int 13h call,
// device faults fail the read with their status and clear, and every write
// is refused with the disc unchanged.
#include <algorithm>

#include "boot.h"
#include "machine_calls.h"
#include "devices/atapi_cdrom.h"

namespace biosboot {
namespace {

using Regs = pcsim::Machine::Regs;
bool cf(const Regs& r) { return r.flags & 1; }

void fill_big(rfs::Volume& v) {
    auto data = content(200 * 1024, 7);
    v.add_file("BIG.BIN", data, rfs::NewFile{});
}

struct CdromVolume : ::testing::TestWithParam<BackingCase> {
    Boot boot{GetParam().backing, fill_big, 256 * 1024};
    std::vector<uint8_t> disc = boot.image_bytes();
    uint16_t handle = boot.open_raw();

    Regs seek(uint32_t pos) { return boot.dos(0x4200, handle, uint16_t(pos >> 16), uint16_t(pos)); }
    Regs read(uint16_t n) { return boot.dos(0x3F00, handle, n, 0); }
    // The bytes the last read left at the scratch buffer match the disc from pos.
    void expect_disc(uint32_t pos, uint16_t n) {
        for (uint32_t i = 0; i < n; ++i)
            ASSERT_EQ(boot.machine().read8(Boot::kScratch, uint16_t(i)), disc[pos + i]) << pos << "+" << i;
    }
    uint64_t count(const std::map<uint8_t, uint64_t>& calls, uint8_t ah) {
        auto it = calls.find(ah);
        return it == calls.end() ? 0 : it->second;
    }
};

TEST_P(CdromVolume, ReadsAnyByteRange) {
    struct { uint32_t pos; uint16_t n; } ranges[] = {
        {0, 101}, {2047, 2}, {1000, 40000}, {100000, 2048}, {256 * 1024 - 10, 10}, {92, 9}};
    for (auto& r : ranges) {
        seek(r.pos);
        auto got = read(r.n);
        ASSERT_FALSE(cf(got)) << std::hex << got.ax;
        ASSERT_EQ(got.ax, r.n);
        expect_disc(r.pos, r.n);
    }
    // The disc ends where its last block ends.
    seek(256 * 1024 - 10);
    EXPECT_EQ(read(100).ax, 10);
}

// CDEXT hooks the controller's vector through the kernel (AH=35h, 25h, with
// interrupts disabled) while the kernel's own int 13h call is in progress;
// the interrupt arrives, and the vectors are as before afterwards.
TEST_P(CdromVolume, ExtensionVectorCallsWorkInsideTheKernelsOwnCall) {
    auto& m = boot.machine();
    uint32_t v76 = uint32_t(m.vector_segment(0x76)) << 16 | m.vector_offset(0x76);
    uint32_t v77 = uint32_t(m.vector_segment(0x77)) << 16 | m.vector_offset(0x77);
    auto calls = m.statistics().kernel_calls;
    uint64_t irqs = m.statistics().irqs_delivered;
    seek(4096);
    auto got = read(8192);
    ASSERT_FALSE(cf(got));
    expect_disc(4096, 8192);
    auto after = m.statistics().kernel_calls;
    EXPECT_GE(count(after, 0x35) - count(calls, 0x35), 1u);
    EXPECT_GE(count(after, 0x25) - count(calls, 0x25), 2u);  // hooked and given back
    EXPECT_GT(m.statistics().irqs_delivered, irqs);
    EXPECT_EQ(uint32_t(m.vector_segment(0x76)) << 16 | m.vector_offset(0x76), v76);
    EXPECT_EQ(uint32_t(m.vector_segment(0x77)) << 16 | m.vector_offset(0x77), v77);
}

TEST_P(CdromVolume, WritesAreRefusedAsWriteProtected) {
    std::vector<uint8_t> data(3000, 0x55);
    boot.machine().write_bytes(Boot::kScratch, 0, data.data(), data.size());
    for (uint32_t pos : {0u, 92u, 5000u}) {
        seek(pos);
        auto w = boot.dos(0x4000, handle, 3000, 0);
        EXPECT_TRUE(cf(w));
        EXPECT_EQ(w.ax, 0x13);
        EXPECT_EQ(boot.machine().disk_status(), 0x03);
    }
    EXPECT_EQ(boot.image_bytes(), disc);
}

INSTANTIATE_TEST_SUITE_P(Drives, CdromVolume, ::testing::ValuesIn(kCdroms), case_name);

struct CdFaultCase {
    const char* name;
    std::function<void(pcsim::AtaDevice&, const std::string& disc)> arm, clear;
    uint8_t status;       // the status query after the failed read
    uint16_t dos_error;   // the kernel's error for it
    int failures;         // reads that fail, the first included, before one succeeds
};
void PrintTo(const CdFaultCase& c, std::ostream* os) { *os << c.name; }

struct CdromFaults : ::testing::TestWithParam<CdFaultCase> {};

// A fault makes the kernel's read fail with the status CDEXT gave, which
// the firmware's status query (drive 80h, as the root driver asks) then
// reports; reads after the fault has cleared give the disc's bytes.
TEST_P(CdromFaults, FailTheReadThenClear) {
    const CdFaultCase& c = GetParam();
    Boot boot(Backing::cdrom2, fill_big, 256 * 1024);
    std::vector<uint8_t> disc = boot.image_bytes();
    uint16_t handle = boot.open_raw();
    auto& m = boot.machine();
    auto read_at = [&](uint32_t pos) {
        boot.dos(0x4200, handle, uint16_t(pos >> 16), uint16_t(pos));
        return boot.dos(0x3F00, handle, 5000, 0);
    };
    ASSERT_FALSE(cf(read_at(30000)));
    c.arm(*boot.device(), boot.image());
    auto bad = read_at(70000);
    ASSERT_TRUE(cf(bad));
    EXPECT_EQ(bad.ax, c.dos_error);
    static const std::vector<uint8_t> status_query = {0xB4, 0x01, 0xB2, 0x80, 0xCD, 0x13, 0xCB};
    m.load_code(0x7000, 0, status_query);
    EXPECT_EQ(m.far_call(0x7000, 0, {}).ax & 0xFF, c.status);
    c.clear(*boot.device(), boot.image());
    int failures = 1;
    Regs good;
    for (;;) {
        good = read_at(70000);
        if (!cf(good) || failures >= 20) break;
        EXPECT_EQ(good.ax, c.dos_error);
        ++failures;
    }
    ASSERT_FALSE(cf(good));
    EXPECT_EQ(failures, c.failures);
    ASSERT_EQ(good.ax, 5000);
    for (uint32_t i = 0; i < 5000; ++i) ASSERT_EQ(m.read8(Boot::kScratch, uint16_t(i)), disc[70000 + i]) << i;
    EXPECT_EQ(boot.image_bytes(), disc);
}


const CdFaultCase kCdFaults[] = {
    {"mediumErrorIsAddressMarkNotFound",
     [](pcsim::AtaDevice& d, const std::string&) { d.faults.fail_next = pcsim::AtaFaults::Failure{0, 3, 0x11, 0, 1}; },
     [](pcsim::AtaDevice&, const std::string&) {}, 0x02, 0x1E, 1},
    {"ejectedDiscIsNotReadyThenChanged",
     [](pcsim::AtaDevice& d, const std::string&) { dynamic_cast<pcsim::AtapiCdrom&>(d).eject(); },
     [](pcsim::AtaDevice& d, const std::string& disc) { dynamic_cast<pcsim::AtapiCdrom&>(d).insert(disc); },
     0x06, 0x15, 3},  // no disc; back in: reported absent once more, then changed
    {"deviceThatStaysBusyTimesOut",
     [](pcsim::AtaDevice& d, const std::string&) { d.faults.busy_ticks = 120; },
     [](pcsim::AtaDevice& d, const std::string&) { d.faults.busy_ticks = 0; }, 0x80, 0x15, 1},
};

// The kernel keeps the blocks it read last; another disc put in drops
// them: the same place then reads as the new disc holds it.
TEST(CdromVolumeBlocks, AnotherDiscReadsAsItsOwn) {
    Boot boot(Backing::cdrom2, fill_big, 256 * 1024);
    std::vector<uint8_t> first = boot.image_bytes(), second = first;
    for (size_t i = 60000; i < 80000; ++i) second[i] = uint8_t(~second[i]);
    std::string other = boot.image() + ".second";
    rfstest::write_host_file(other, second);
    uint16_t handle = boot.open_raw();
    auto& m = boot.machine();
    auto read_at = [&](uint32_t pos, uint16_t n) {
        boot.dos(0x4200, handle, uint16_t(pos >> 16), uint16_t(pos));
        return boot.dos(0x3F00, handle, n, 0);
    };
    auto expect = [&](const std::vector<uint8_t>& disc, uint32_t pos, uint16_t n) {
        for (uint32_t i = 0; i < n; ++i) ASSERT_EQ(m.read8(Boot::kScratch, uint16_t(i)), disc[pos + i]) << pos << "+" << i;
    };
    // Small reads within one block: the later ones come from the kept block.
    uint64_t ports = 0;
    for (uint32_t pos : {65536u, 66048u, 66560u}) {
        uint64_t before = testutil::total(m.statistics().port_reads);
        ASSERT_FALSE(cf(read_at(pos, 512)));
        expect(first, pos, 512);
        ports += testutil::total(m.statistics().port_reads) - before;
    }
    EXPECT_LT(ports, 2 * 1024u) << "one block moved, not three";
    auto& cd = dynamic_cast<pcsim::AtapiCdrom&>(*boot.device());
    cd.eject();
    cd.insert(other);
    // The drive reports the change first (not ready, then changed).
    Regs got;
    for (int tries = 0; tries < 5; ++tries)
        if (!cf(got = read_at(66048, 512))) break;
    ASSERT_FALSE(cf(got));
    expect(second, 66048, 512);
    std::remove(other.c_str());
}

INSTANTIATE_TEST_SUITE_P(Device, CdromFaults, ::testing::ValuesIn(kCdFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace biosboot
