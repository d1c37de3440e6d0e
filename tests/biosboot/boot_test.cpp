// Boots from a root volume behind each backing, through the real ROOTFS.COM
// (and CDEXT.COM for a CD-ROM): real programs run from the volume, files
// read back as they were written, disk faults reach the kernel's
// critical-error routine with the right code, and a CD-ROM volume takes no
// write.
#include <cstring>

#include "boot.h"
#include "devices/atapi_cdrom.h"

namespace biosboot {
namespace {

using Regs = pcsim::Machine::Regs;
bool cf(const Regs& r) { return r.flags & 1; }

size_t occurrences(const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
    return n;
}

std::vector<uint8_t> com(const std::string& name) {
    return rfstest::read_host_file(std::string(COM_OUTPUT_DIR) + "/" + name + ".COM");
}

// A file with `gap` free blocks behind it to grow into.
void add_with_room(rfs::Volume& v, const std::string& path, const std::vector<uint8_t>& data, uint32_t gap) {
    v.add_file(path, uint32_t(data.size()),
               [&](uint64_t offset, uint8_t* out, size_t n) { std::memcpy(out, data.data() + offset, n); },
               rfs::NewFile{}, gap);
}

// The volume every boot uses: programs, a list of them, a 64 KiB file and a
// directory with a file in it.
void fill(rfs::Volume& v) {
    for (const char* p : {"SUMWARD", "WRITETST", "LISTDIR", "ARGENV"}) v.add_file(std::string(p) + ".COM", com(p), rfs::NewFile{});
    std::string list = "ARGENV.COM\r\nLISTDIR.COM\r\nBIG.BIN\r\n";
    add_with_room(v, "FILELIST.TXT", std::vector<uint8_t>(list.begin(), list.end()), 4);
    v.add_file("BIG.BIN", content(64 * 1024, 3), rfs::NewFile{});
    v.make_directory("SUB", rfs::Stamp{});
    add_with_room(v, "SUB/NOTE.TXT", content(1500, 4), 8);
}

// A list whose digests are already recorded, for a volume that cannot take them.
void fill_recorded(rfs::Volume& v) {
    for (const char* p : {"SUMWARD", "LISTDIR", "ARGENV"}) v.add_file(std::string(p) + ".COM", com(p), rfs::NewFile{});
    v.add_file("BIG.BIN", content(64 * 1024, 3), rfs::NewFile{});
    std::string list;
    for (const char* f : {"ARGENV.COM", "LISTDIR.COM", "BIG.BIN"}) list += std::string(f) + " " + md5_upper(v.read_file(f)) + "\r\n";
    v.add_file("FILELIST.TXT", std::vector<uint8_t>(list.begin(), list.end()), rfs::NewFile{});
}

struct Booted {
    Boot boot;
    explicit Booted(Backing b, const std::function<void(rfs::Volume&)>& f) : boot(b, f) {
        boot.add_program("ROOTFS");
        auto r = boot.run("C:\\ROOTFS.COM", "0");
        if (r.reason != pcsim::StopReason::resident) throw std::runtime_error("ROOTFS: " + r.error + r.console_output);
        boot.machine().set_current_drive('D');
    }
    pcsim::Machine& m() { return boot.machine(); }
    // A DOS file call from the host, names at kScratch:F000h, data at kScratch:0.
    int open(const std::string& name, uint8_t mode) {
        m().write_bytes(Boot::kScratch, 0xF000, name.c_str(), name.size() + 1);
        auto r = boot.dos(uint16_t(0x3D00 | mode), 0, 0, 0xF000);
        return cf(r) ? -int(r.ax) : r.ax;
    }
    Regs read(int h, uint16_t n) { return boot.dos(0x3F00, uint16_t(h), n, 0); }
    Regs seek(int h, uint32_t pos) { return boot.dos(0x4200, uint16_t(h), uint16_t(pos >> 16), uint16_t(pos)); }
    std::vector<uint8_t> got(uint16_t n) {
        std::vector<uint8_t> v(n);
        for (uint16_t i = 0; i < n; ++i) v[i] = m().read8(Boot::kScratch, i);
        return v;
    }
};

const BackingCase kWritable[] = {kImage, kHardDisk};
const BackingCase kReadOnly[] = {kCdroms[0], kCdroms[1], kCdroms[2], kCdroms[3]};

// --- programs from the volume -------------------------------------------------

struct WritableBoot : ::testing::TestWithParam<BackingCase> {};

// WRITETST writes, SUMWARD records its digests and then finds them all OK,
// LISTDIR lists the root: on a host image and behind the firmware alike,
// the volume sound after each.
TEST_P(WritableBoot, ProgramsRunFromTheVolume) {
    Booted b(GetParam().backing, fill);
    uint64_t int13_before = b.m().statistics().interrupts.count(0x13) ? b.m().statistics().interrupts.at(0x13) : 0;
    auto w = b.m().run("WRITETST.COM", "HELLO.TXT");
    EXPECT_EQ(w.exit_status, 0) << w.console_output << w.error;
    EXPECT_NE(w.console_output.find("Write OK"), std::string::npos) << w.console_output;
    EXPECT_EQ(b.boot.check(), "");
    b.m().set_input("\r\r\r");
    auto first = b.m().run("SUMWARD.COM", "FILELIST.TXT");
    EXPECT_EQ(first.exit_status, 0) << first.console_output;
    EXPECT_EQ(b.boot.check(), "");
    auto second = b.m().run("SUMWARD.COM", "FILELIST.TXT");
    EXPECT_EQ(second.exit_status, 0) << second.console_output;
    EXPECT_EQ(occurrences(second.console_output, "- OK!"), 3u) << second.console_output;
    auto ls = b.m().run("LISTDIR.COM");
    EXPECT_EQ(ls.console_output,
              "SUMWARD.COM\r\nWRITETST.COM\r\nLISTDIR.COM\r\nARGENV.COM\r\nFILELIST.TXT\r\nBIG.BIN\r\nSUB\r\nHELLO.TXT\r\nentries: 08\r\n");
    EXPECT_EQ(b.boot.check(), "");
    std::string list;
    for (uint8_t c : b.boot.read_back("FILELIST.TXT")) list.push_back(char(c));
    EXPECT_NE(list.find("BIG.BIN " + md5_upper(content(64 * 1024, 3))), std::string::npos) << list;
    uint64_t int13_after = b.m().statistics().interrupts.count(0x13) ? b.m().statistics().interrupts.at(0x13) : 0;
    if (GetParam().backing == Backing::hard_disk) EXPECT_GT(int13_after, int13_before + 10);
    else EXPECT_EQ(int13_after, int13_before);
}

INSTANTIATE_TEST_SUITE_P(Backings, WritableBoot, ::testing::ValuesIn(kWritable), case_name);

struct ReadOnlyBoot : ::testing::TestWithParam<BackingCase> {};

// From a CD-ROM: SUMWARD finds every recorded digest OK, LISTDIR lists, a
// file reads back whole, and every write is refused (the critical-error
// routine hears "write-protected") with the disc unchanged.
TEST_P(ReadOnlyBoot, ChecksListsAndReadsButNeverWrites) {
    Booted b(GetParam().backing, fill_recorded);
    std::vector<uint8_t> disc = b.boot.image_bytes();
    auto sum = b.m().run("SUMWARD.COM", "FILELIST.TXT");
    EXPECT_EQ(sum.exit_status, 0) << sum.console_output;
    EXPECT_EQ(occurrences(sum.console_output, "- OK!"), 3u) << sum.console_output;
    auto ls = b.m().run("LISTDIR.COM");
    EXPECT_EQ(ls.console_output, "SUMWARD.COM\r\nLISTDIR.COM\r\nARGENV.COM\r\nBIG.BIN\r\nFILELIST.TXT\r\nentries: 05\r\n");
    int h = b.open("D:\\BIG.BIN", 0);
    ASSERT_GE(h, 0);
    b.seek(h, 10000);
    auto r = b.read(h, 30000);
    ASSERT_FALSE(cf(r));
    ASSERT_EQ(r.ax, 30000);
    auto want = content(64 * 1024, 3);
    EXPECT_EQ(b.got(30000), std::vector<uint8_t>(want.begin() + 10000, want.begin() + 40000));

    // Writes: into a file, a new file, a new directory.
    size_t crit_before = b.m().critical_error_calls().size();
    int wh = b.open("D:\\FILELIST.TXT", 2);
    if (wh >= 0) {
        auto w = b.boot.dos(0x4000, uint16_t(wh), 10, 0);
        EXPECT_TRUE(cf(w) || w.ax == 0) << w.ax;
        b.boot.dos(0x3E00, uint16_t(wh));
    }
    b.m().write_bytes(Boot::kScratch, 0xF000, "D:\\NEW.TXT", 11);
    auto c = b.boot.dos(0x3C00, 0, 0, 0xF000);
    if (!cf(c)) b.boot.dos(0x3E00, c.ax);
    b.m().write_bytes(Boot::kScratch, 0xF000, "D:\\NEWDIR", 10);
    b.boot.dos(0x3900, 0, 0, 0xF000);
    auto& calls = b.m().critical_error_calls();
    ASSERT_GT(calls.size(), crit_before);
    for (size_t i = crit_before; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].ax, 0x7E03);
        EXPECT_EQ(calls[i].di, 0x00) << "write-protected";
    }
    EXPECT_EQ(b.boot.image_bytes(), disc);
}

INSTANTIATE_TEST_SUITE_P(Drives, ReadOnlyBoot, ::testing::ValuesIn(kReadOnly), case_name);

// --- disk faults through the driver -------------------------------------------

struct FaultCase {
    const char* name;
    Backing backing;
    std::function<void(pcsim::AtaDevice&)> arm;
    uint16_t critical_code;  // DI of the critical-error call
};
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

struct DriverFaults : ::testing::TestWithParam<FaultCase> {};

// A fault during a file read reaches the critical-error routine with the
// code the status maps to: "retry" (the fault gone by then) gives the right
// data, "fail" a short read; the volume never changes.
TEST_P(DriverFaults, ReachTheCriticalErrorRoutine) {
    const FaultCase& c = GetParam();
    for (auto answer : {pcsim::CriticalAnswer::retry, pcsim::CriticalAnswer::fail}) {
        SCOPED_TRACE(answer == pcsim::CriticalAnswer::retry ? "retry" : "fail");
        Booted b(c.backing, is_cdrom(c.backing) ? fill_recorded : fill);
        std::vector<uint8_t> before = b.boot.image_bytes();
        int h = b.open("D:\\BIG.BIN", 0);
        ASSERT_GE(h, 0);
        b.seek(h, 5000);
        ASSERT_EQ(b.read(h, 100).ax, 100);
        b.seek(h, 20000);
        std::vector<pcsim::CriticalErrorCall> seen;
        b.m().set_critical_error_handler([&](uint16_t ax, uint16_t di) {
            seen.push_back({ax, di, answer});
            // The fault is gone by the time the user answers.
            b.boot.device()->faults = {};
            if (auto* cd = dynamic_cast<pcsim::AtapiCdrom*>(b.boot.device()); cd && !cd->has_medium()) cd->insert(b.boot.image());
            return answer;
        });
        c.arm(*b.boot.device());
        auto r = b.read(h, 20000);
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].ax, 0x7E03);
        EXPECT_EQ(seen[0].di, c.critical_code);
        auto want = content(64 * 1024, 3);
        if (answer == pcsim::CriticalAnswer::retry) {
            ASSERT_FALSE(cf(r)) << std::hex << r.ax;
            ASSERT_EQ(r.ax, 20000);
            EXPECT_EQ(b.got(20000), std::vector<uint8_t>(want.begin() + 20000, want.begin() + 40000));
        } else {
            EXPECT_EQ(seen.size(), 1u);
            EXPECT_TRUE(cf(r) || r.ax < 20000) << r.ax;
        }
        b.boot.dos(0x3E00, uint16_t(h));
        EXPECT_EQ(b.boot.image_bytes(), before);
    }
}

void medium_error(pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0x40, 3, 0x11, 0, 1}; }
void stays_busy(pcsim::AtaDevice& d) { d.faults.busy_ticks = 120; }
void lost_interrupt(pcsim::AtaDevice& d) { d.faults.drop_irqs = 1; }
void eject(pcsim::AtaDevice& d) { dynamic_cast<pcsim::AtapiCdrom&>(d).eject(); }

const FaultCase kFaults[] = {
    {"hardDiskMediumErrorIsADataError", Backing::hard_disk, medium_error, 0x04},
    {"hardDiskThatStaysBusyIsNotReady", Backing::hard_disk, stays_busy, 0x02},
    {"hardDiskLostInterruptIsNotReady", Backing::hard_disk, lost_interrupt, 0x02},
    {"cdromMediumErrorIsAReadFault", Backing::cdrom2, [](pcsim::AtaDevice& d) { d.faults.fail_next = pcsim::AtaFaults::Failure{0, 3, 0x11, 0, 1}; }, 0x0B},
    {"cdromThatStaysBusyIsNotReady", Backing::cdrom0, stays_busy, 0x02},
    {"cdromEjectedDiscIsNotReady", Backing::cdrom3, eject, 0x02},
};

INSTANTIATE_TEST_SUITE_P(Device, DriverFaults, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace biosboot

namespace biosboot {
namespace {

// --- the trace of one file read -------------------------------------------------

struct TraceCase {
    const char* name;
    Backing backing;
    std::vector<std::string> chain;  // lines that must follow one another in this order
};
void PrintTo(const TraceCase& c, std::ostream* os) { *os << c.name; }

struct TraceOfARead : ::testing::TestWithParam<TraceCase> {};

// Kernel call, driver entry, the driver's kernel read of the raw volume,
// the kernel's int 13h, the extension or the firmware, the device command,
// the data port.
TEST_P(TraceOfARead, ShowsTheWholeChainInOrder) {
    const TraceCase& c = GetParam();
    rfstest::TempDir dir;
    std::string path = dir.path("trace.txt");
    Booted b(c.backing, fill_recorded);
    int h = b.open("D:\\BIG.BIN", 0);
    ASSERT_GE(h, 0);
    FILE* f = fopen(path.c_str(), "w");
    b.m().set_trace(pcsim::kTraceDos | pcsim::kTraceInt | pcsim::kTraceAta, f);
    ASSERT_EQ(b.read(h, 3000).ax, 3000);
    b.m().set_trace(0, nullptr);
    fclose(f);
    std::string trace;
    for (uint8_t ch : rfstest::read_host_file(path)) trace.push_back(char(ch));
    size_t at = 0;
    for (const std::string& step : c.chain) {
        size_t found = trace.find(step, at);
        ASSERT_NE(found, std::string::npos) << "\"" << step << "\" after offset " << at << " in:\n" << trace.substr(0, 6000);
        at = found + step.size();
    }
}

const TraceCase kTraces[] = {
    {"ataHardDiskThroughTheFirmware", Backing::hard_disk,
     {"dos 3Fh", "far call", "dos 3Fh", "kernel: disk 0: int 13h ah=42h dl=80h", "int 13h ax=4200 dx=0080",
      "firmware: READ SECTORS", "command READ SECTORS", "in 1F7h", "inw 1F0h"}},
    {"cdromThroughCdext", Backing::cdrom2,
     {"dos 3Fh", "far call", "dos 3Fh", "kernel: disk 0: int 13h ah=42h dl=E2h", "int 13h -> ", "dos 35h",
      "dos 25h", "packet READ(12)", "inw 170h"}},
};

INSTANTIATE_TEST_SUITE_P(Backings, TraceOfARead, ::testing::ValuesIn(kTraces),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace biosboot
