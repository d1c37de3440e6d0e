// Volume access under the requests: the kernel seek calls that positioning
// issues, the critical-error course after disk faults, and the depth of the
// driver's own stack.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <fstream>

#include "rig.h"

namespace rootfs_test {
namespace {

using Regs = pcsim::Machine::Regs;

TEST(Stack, TheDeepestRequestsStayWithinTheDriversStack)
{
    Rig rig;
    DeepestRequests deepest = run_deepest_requests(rig);
    EXPECT_EQ(deepest.bytes_read, 512);
    EXPECT_EQ(deepest.new_ordinal, 1u) << "beside F in D4";
    EXPECT_EQ(deepest.bytes_written, 100);
    EXPECT_EQ(deepest.stored, 0);
    EXPECT_EQ(rig.machine().critical_error_calls().size(), 4u)
        << "the retried read and write of F's entry, the retried write of the new entry and the retried read "
           "of a directory on F's path";
    // The rig's machine lets the firmware's and the kernel's services (the
    // critical-error routine among them) and hardware interrupts use 256
    // bytes below the driver's stack pointer: the depth counts them too.
    unsigned used = rig.stack_used();
    unsigned size = symbol_from_map("rootfs_stack_top") - symbol_from_map("rootfs_stack_bottom");
    std::printf("driver stack: %u of %u bytes used\n", used, size);
    EXPECT_GT(used, unsigned(pcsim::kTypicalFirmwareStack));
    // And 256 bytes more to spare beyond the deepest use measured.
    EXPECT_LE(used + 256, size) << "less than 256 bytes to spare";
    EXPECT_EQ(rig.stack_guard(), 0x4B434154u) << "the word below the stack";
    EXPECT_EQ(rig.check(), "");
}

// Each request that reads or writes entries, at the bottom of five
// directories, while the first transfer of the block named fails and is
// retried: the critical-error routine then runs below the request's
// deepest frames. Every depth keeps 256 bytes to spare.
struct RetriedError {
    const char* name;
    uint32_t block;  // of 512 bytes: F's entry is block 6, D4's block 5, a new entry's 36
    bool reads;
    std::function<void(Rig&)> request;
};
void PrintTo(const RetriedError& c, std::ostream* os) { *os << c.name; }

class DeepRetry : public testing::TestWithParam<RetriedError> {};

TEST_P(DeepRetry, StaysWithinTheDriversStack)
{
    Rig rig;
    install_on_deep_volume(rig);
    enter_deep_directory(rig);
    rig.machine().set_critical_error_answer(pcsim::CriticalAnswer::retry);
    const RetriedError& c = GetParam();
    rig.machine().add_disk_fault({0, c.block * 512, c.block * 512 + 47, c.reads, !c.reads, 0x04, 0x1F, 1});
    rig.mark_stack();
    c.request(rig);
    unsigned used = rig.stack_used();
    unsigned size = symbol_from_map("rootfs_stack_top") - symbol_from_map("rootfs_stack_bottom");
    std::printf("%s: %u of %u bytes used\n", c.name, used, size);
    EXPECT_EQ(rig.machine().critical_error_calls().size(), 1u) << "the error was retried";
    EXPECT_LE(used + 256, size) << "less than 256 bytes to spare";
    EXPECT_EQ(rig.stack_guard(), 0x4B434154u);
    EXPECT_EQ(rig.check(), "");
}

INSTANTIATE_TEST_SUITE_P(
    Requests, DeepRetry,
    testing::Values(
        RetriedError{"GetEntryInfoReadingTheEntry", 6, true,
                     [](Rig& r) { EXPECT_EQ(r.call_ordinal(get_entry_info, 0, kRecords + 0x60), 0); }},
        RetriedError{"GetEntryNameReadingTheEntry", 6, true,
                     [](Rig& r) {
                         r.put32(Rig::kernel_seg(), kRecords + 0x40, uint32_t(kFarSeg) << 16);
                         EXPECT_EQ(r.call_ordinal(get_entry_name, 0, kRecords + 0x40), 0);
                     }},
        RetriedError{"GetFreeSpaceReadingTheLastEntry", 6, true,
                     [](Rig& r) {
                         Regs in;
                         in.bx = uint16_t(r.drive());
                         in.ax = kRecords + 0x60;
                         EXPECT_EQ(r.call(get_free_space, in).ax, 0xFFFE) << "the walk's end";
                     }},
        RetriedError{"RenameWritingTheEntry", 6, false,
                     [](Rig& r) {
                         r.put(kFarSeg, 0, Rig::name13("G"));
                         EXPECT_EQ(r.call_ordinal(rename_entry, 0, kFarSeg, 0), 0);
                     }},
        RetriedError{"SetEntryInfoWritingTheEntry", 6, false,
                     [](Rig& r) {
                         r.put(kFarSeg, 0x40, std::string(14, '\0'));
                         Regs in;
                         in.si = uint16_t(r.drive());
                         in.dx = kFarSeg;
                         in.ax = 0x40;
                         EXPECT_EQ(r.call(set_entry_info, in).ax, 0);
                     }},
        RetriedError{"RemoveWritingTheEntryBefore", 5, false,
                     [](Rig& r) { EXPECT_EQ(r.call_ordinal(remove_entry, 0, 1), 0); }},
        RetriedError{"CreateDirectoryWritingTheNewEntry", 36, false,
                     [](Rig& r) {
                         r.put(kFarSeg, 0x300, Rig::name13("E"));
                         Regs in;
                         in.bx = uint16_t(r.drive());
                         in.dx = kFarSeg;
                         in.ax = 0x300;
                         EXPECT_EQ(r.call(create_directory, in).ax, 0);
                     }},
        RetriedError{"CreateFileReadingTheLastEntry", 6, true,
                     [](Rig& r) { EXPECT_EQ(create_entry(r, "N"), 1u); }},
        RetriedError{"ReadFileReadingTheEntry", 6, true,
                     [](Rig& r) { EXPECT_EQ(transfer_on_f(r, read_file, 0, 512), 512); }},
        RetriedError{"ReadFileReadingTheData", 7, true,
                     [](Rig& r) { EXPECT_EQ(transfer_on_f(r, read_file, 0, 512), 512); }},
        RetriedError{"WriteFileWritingTheData", 8, false,
                     [](Rig& r) { EXPECT_EQ(transfer_on_f(r, write_file, 512, 100), 100); }},
        RetriedError{"WriteFileWritingTheGrownEntry", 6, false,
                     [](Rig& r) { EXPECT_EQ(transfer_on_f(r, write_file, 700, 100), 100); }},
        RetriedError{"TouchEntryWritingTheEntry", 6, false,
                     [](Rig& r) { EXPECT_EQ(store_on_f(r, touch_entry), 0); }},
        RetriedError{"UpdateEntryWithAStampWritingTheEntry", 6, false,
                     [](Rig& r) { EXPECT_EQ(store_on_f(r, update_entry), 0); }},
        RetriedError{"CommitSizeWritingTheEntry", 6, false,
                     [](Rig& r) { EXPECT_EQ(store_on_f(r, commit_size), 0); }},
        RetriedError{"UpdateEntryReadingTheEntry", 6, true,
                     [](Rig& r) { EXPECT_EQ(store_on_f(r, update_entry), 0); }},
        RetriedError{"UpdateEntryReadingADirectoryOnItsPath", 5, true,
                     [](Rig& r) { EXPECT_EQ(store_on_f(r, update_entry), 0); }},
        RetriedError{"ReadFileReadingADirectoryOnItsPath", 5, true,
                     [](Rig& r) { EXPECT_EQ(transfer_on_f(r, read_file, 0, 512), 512); }},
        RetriedError{"CommitSizeReadingADirectoryOnItsPath", 5, true,
                     [](Rig& r) { EXPECT_EQ(store_on_f(r, commit_size), 0); }},
        RetriedError{"TouchEntryReadingTheEntry", 6, true,
                     [](Rig& r) { EXPECT_EQ(store_on_f(r, touch_entry), 0); }}),
    [](const testing::TestParamInfo<RetriedError>& info) { return std::string(info.param.name); });

// The file requests put the handle where a test wants it: the entry block
// comes from an open-file record, so no walk moves the handle in between.
struct Positioning {
    Rig& rig;
    uint32_t entry_block;
    uint32_t size;

    void open_record()
    {
        std::string record(0x38, '\0');
        std::memcpy(&record[4], &entry_block, 4);
        std::memcpy(&record[8], &size, 4);
        record[0x18] = char(rig.drive());
        rig.put(kFarSeg + 0x800, 0, record);
    }

    uint16_t transfer(Slot slot, uint32_t position, uint16_t count)
    {
        open_record();
        rig.put32(Rig::kernel_seg(), kRecords, position);
        std::string path(4, '\0');
        path[0] = char(rig.drive());
        path += Rig::chain({0});
        rig.put(Rig::kernel_seg(), kRecords + 0x40, path);
        rig.put32(Rig::kernel_seg(), kRecords + 4, uint32_t(Rig::kernel_seg()) << 16 | (kRecords + 0x40));
        rig.put32(Rig::kernel_seg(), kRecords + 8, uint32_t(kFarSeg) << 16);
        Regs in;
        in.ax = kRecords;
        in.bx = kRecords + 4;
        in.dx = kRecords + 8;
        in.cx = count;
        in.si = kFarSeg + 0x800;
        return rig.call(slot, in).ax;
    }

    // The seeks of a one-byte read at the start of file block `to`, made
    // from one byte into file block `from`.
    std::vector<Rig::Seek> seeks_from_to(uint32_t from, uint32_t to)
    {
        transfer(read_file, from * 512, 1);
        return rig.seeks_during([&] { transfer(read_file, to * 512, 1); });
    }
};


struct SeekCase {
    const char* name;
    uint32_t from, to;
    std::vector<Rig::Seek> seeks;
};
void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.name; }

class SeekCalls : public testing::TestWithParam<SeekCase> {};

// One file of 2^20 + 64 blocks of 512 bytes (a sparse image).
TEST_P(SeekCalls, DoubleTheStepWhileTheDistanceHalves)
{
    const SeekCase& c = GetParam();
    Rig rig;
    rig.format((1u << 20) + 128);
    rig.volume().add_file("BIG", ((1u << 20) + 64) * 512, nullptr, {0, {}});
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    Positioning p{rig, 1, ((1u << 20) + 64) * 512};
    EXPECT_EQ(p.seeks_from_to(c.from, c.to), c.seeks);
}

INSTANTIATE_TEST_SUITE_P(Distances, SeekCalls, testing::Values(
    // The first seek always goes back to the start of the block.
    SeekCase{"Zero", 40, 40, {{1, -1}}},
    SeekCase{"One", 40, 41, {{1, -1}, {1, 512}}},
    SeekCase{"FiveIsFourThenOne", 40, 45, {{1, -1}, {1, 4 * 512}, {1, 512}}},
    SeekCase{"MinusThreeIsTwoThenOne", 40, 37, {{1, -1}, {1, -2 * 512}, {1, -512}}},
    SeekCase{"TwoToThe20InOneStep", 40, 40 + (1u << 20), {{1, -1}, {1, int64_t(1) << 29}}},
    SeekCase{"BackTwoToThe20", 40 + (1u << 20), 40, {{1, -1}, {1, -(int64_t(1) << 29)}}}),
    [](const testing::TestParamInfo<SeekCase>& info) { return std::string(info.param.name); });

TEST(SeekCalls, AnOffsetAtTheBlockEndStaysInItsBlock)
{
    Rig rig;
    rig.format(64);
    rig.volume().add_file("F", rfstest::pattern(4096, 9), {0, {}});
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    Positioning p{rig, 1, 4096};
    // From offset 88 of file block 1 to the end of that block: the handle
    // stays in volume block 3, at offset 512.
    EXPECT_EQ(p.transfer(read_file, 600, 424), 424);
    auto seeks = rig.seeks_during([&] { p.transfer(read_file, 1024, 1); });
    EXPECT_EQ(seeks, (std::vector<Rig::Seek>{{1, -512}, {1, 512}})) << "back to the start of block 3, then block 4";
}

// A block 4 GiB and more from the start, reached by relative seeks alone.
TEST(SeekCalls, BeyondFourGibibytesByRelativeSeeksAlone)
{
    Rig rig;
    const uint32_t blocks = (1u << 17) + 8;  // of 32 KiB: 4 GiB and 256 KiB
    rig.format(blocks, rfs::Geometry{512, 64});
    rig.volume().add_file("HUGE", 0xFFFFFFF0u, nullptr, {0, {}});
    rig.close_volume();
    // File byte FFFF0000h lies at volume byte 2^32 + 32 KiB * 2 - 64 KiB = 2^32.
    const uint64_t at = (uint64_t(1) << 32);
    {
        std::fstream f(rig.image(), std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(std::streamoff(at));
        f.write("far away", 8);
    }
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount_and_prepare();
    Positioning p{rig, 1, 0xFFFFFFF0u};
    std::vector<Rig::Seek> seeks = rig.seeks_during([&] {
        EXPECT_EQ(p.transfer(read_file, 0xFFFF0000u, 8), 8);
        EXPECT_EQ(rig.get(kFarSeg, 0, 8), "far away");
        rig.put(kFarSeg, 0, "FAR AWAY");
        EXPECT_EQ(p.transfer(write_file, 0xFFFF0008u, 8), 8) << "the room: up to the end of the volume";
    });
    EXPECT_FALSE(seeks.empty());
    for (const auto& s : seeks) {
        EXPECT_TRUE(s.mode == 1 || s.distance == 0 || s.distance == 64) << "absolute seek to " << s.distance;
        EXPECT_LT(s.distance, int64_t(1) << 31);
        EXPECT_GT(s.distance, -(int64_t(1) << 31));
    }
    std::ifstream f(rig.image(), std::ios::binary);
    f.seekg(std::streamoff(at));
    char back[16];
    f.read(back, 16);
    EXPECT_EQ(std::string(back, 16), "far awayFAR AWAY");
    EXPECT_EQ(rig.check(), "");
}

// --- disk errors and the critical-error routine ---------------------------

// 64 blocks of 512: F (1..5, 2048 bytes of pattern 7), G (6).
struct DiskErrors : testing::Test {
    Rig rig;
    const std::vector<uint8_t> data = rfstest::pattern(2048, 7);

    void SetUp() override
    {
        rig.format(64);
        rig.volume().add_file("F", data, {0, {}});
        rig.volume().add_file("G", std::vector<uint8_t>{}, {0, {}});
        ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
        rig.mount_and_prepare();
        // An IRET for int 23h, so an abort can be seen returning.
        rig.machine().load_code(0x7F00, 0, {0xCF});
        uint32_t vector = 0x7F000000;
        rig.put(0, 0x23 * 4, &vector, 4);
    }

    // A read fault on file block 2 of F (volume block 4), once.
    void fault_once(bool reads, bool writes)
    {
        rig.machine().add_disk_fault({0, 4 * 512, 5 * 512 - 1, reads, writes, 0x10, 0x1F, 1});
    }

    std::vector<uint8_t> got(size_t n)
    {
        std::string s = rig.get(kFarSeg, 0, n);
        return std::vector<uint8_t>(s.begin(), s.end());
    }
    std::vector<uint8_t> expected(size_t from, size_t n) { return {data.begin() + long(from), data.begin() + long(from + n)}; }
};

struct AnswerCase {
    const char* name;
    pcsim::CriticalAnswer answer;
    uint16_t result;       // of the faulty read
    uint8_t last_error;    // what take_last_error gives afterwards
    uint64_t aborts;       // int 23h raised
};
void PrintTo(const AnswerCase& c, std::ostream* os) { *os << c.name; }

class Answers : public DiskErrors, public testing::WithParamInterface<AnswerCase> {};

TEST_P(Answers, LeaveTheRightPositionAndData)
{
    const AnswerCase& c = GetParam();
    rig.machine().set_critical_error_answer(c.answer);
    Positioning p{rig, 1, 2048};
    fault_once(true, false);
    uint64_t aborts = rig.machine().statistics().interrupts.count(0x23) ? rig.machine().statistics().interrupts.at(0x23) : 0;
    EXPECT_EQ(p.transfer(read_file, 1000, 100), c.result);
    if (c.result == 100) {
        EXPECT_EQ(got(100), expected(1000, 100));
    }
    ASSERT_EQ(rig.machine().critical_error_calls().size(), 1u);
    EXPECT_EQ(rig.machine().critical_error_calls()[0].ax, 0x7E00 + rig.drive());
    EXPECT_EQ(rig.machine().critical_error_calls()[0].di, 0x04) << "status 10h: data error";
    uint64_t after = rig.machine().statistics().interrupts.count(0x23) ? rig.machine().statistics().interrupts.at(0x23) : 0;
    EXPECT_EQ(after - aborts, c.aborts);
    EXPECT_EQ(rig.last_error(), c.last_error);
    // The handle stands where the record says: the next reads are right.
    EXPECT_EQ(p.transfer(read_file, 1100, 200), 200);
    EXPECT_EQ(got(200), expected(1100, 200));
    EXPECT_EQ(p.transfer(read_file, 1000, 100), 100);
    EXPECT_EQ(got(100), expected(1000, 100));
    EXPECT_EQ(rig.machine().critical_error_calls().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(CriticalError, Answers, testing::Values(
    AnswerCase{"RetryRepeatsTheTransfer", pcsim::CriticalAnswer::retry, 100, 0, 0},
    AnswerCase{"IgnoreClearsTheCodeButNotTheFailure", pcsim::CriticalAnswer::ignore, 0xFFFF, 0, 0},
    AnswerCase{"AbortRaisesInt23", pcsim::CriticalAnswer::abort, 0xFFFF, 0x1F, 1},
    AnswerCase{"FailKeepsTheKernelsCode", pcsim::CriticalAnswer::fail, 0xFFFF, 0x1F, 0}),
    [](const testing::TestParamInfo<AnswerCase>& info) { return std::string(info.param.name); });

TEST_F(DiskErrors, RetriedWriteLandsOnceInItsPlace)
{
    rig.machine().set_critical_error_answer(pcsim::CriticalAnswer::retry);
    fault_once(false, true);
    Positioning p{rig, 1, 2048};
    rig.put(kFarSeg, 0, std::string(300, 'r'));
    EXPECT_EQ(p.transfer(write_file, 900, 300), 300);
    EXPECT_EQ(rig.machine().critical_error_calls().size(), 1u);
    std::vector<uint8_t> image = rfstest::read_host_file(rig.image());
    std::vector<uint8_t> want = data;
    std::fill(want.begin() + 900, want.begin() + 1200, 'r');
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + 2 * 512, image.begin() + 2 * 512 + 2048), want);
    EXPECT_EQ(rig.check(), "");
}

TEST_F(DiskErrors, ACodeNotYetTakenReachesTheRoutineAfterASoundTransfer)
{
    Positioning p{rig, 1, 2048};
    EXPECT_EQ(rig.call_ordinal(get_entry_block, 9), 0);  // leaves 0Eh
    EXPECT_EQ(p.transfer(read_file, 0, 10), 10);
    ASSERT_EQ(rig.machine().critical_error_calls().size(), 1u);
    EXPECT_EQ(rig.machine().critical_error_calls()[0].di, 0x0C) << "the sound transfer left status 00h";
    EXPECT_EQ(rig.last_error(), 0x0E) << "fail keeps it";
}

TEST_F(DiskErrors, CountsOfZeroAtTheKernel)
{
    Positioning p{rig, 1, 2048};
    auto calls = [&](uint8_t ah) {
        auto& k = rig.machine().statistics().kernel_calls;
        return k.count(ah) ? k.at(ah) : 0;
    };
    uint64_t writes = calls(0x40);
    EXPECT_EQ(p.transfer(write_file, 10, 0), 0);
    EXPECT_EQ(calls(0x40), writes) << "a write of 0 bytes makes no kernel call";
    uint64_t reads = calls(0x3F);
    EXPECT_EQ(p.transfer(read_file, 10, 0), 0);
    EXPECT_EQ(calls(0x3F), reads + 1) << "a read of 0 bytes still calls the kernel";
}

TEST_F(DiskErrors, AppendWritesTheNewEntryBeforeTheLinkToIt)
{
    // The second write (G's entry, block 6) fails: the new entry, in the
    // middle of the room behind G (block 7 + 28), is written but nothing
    // leads to it.
    rig.machine().add_disk_fault({0, 6 * 512, 7 * 512 - 1, false, true, 0x03, 0x1F, 1});
    rig.put(kFarSeg, 0x100, Rig::name13("NEW"));
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.dx = kFarSeg;
    in.ax = 0x100;
    Regs out = rig.call(create_file, in);
    EXPECT_EQ(uint32_t(out.dx) << 16 | out.ax, 0xFFFFFFFFu);
    EXPECT_EQ(rig.machine().critical_error_calls().at(0).di, 0x00) << "status 03h: write-protected";
    EXPECT_EQ(rig.last_error(), 0x1F);
    EXPECT_EQ(rig.check(), "");
    std::vector<uint8_t> image = rfstest::read_host_file(rig.image());
    EXPECT_EQ(std::string(image.begin() + 35 * 512 + 10, image.begin() + 35 * 512 + 13), "NEW") << "written first";
    rfs::Volume& v = rig.volume();
    EXPECT_EQ(v.entries().size(), 2u) << "but unreachable";
    EXPECT_EQ(v.entries().back().record.next, 0u);
}

TEST_F(DiskErrors, AFailedNewEntryWriteLinksNothing)
{
    rig.machine().add_disk_fault({0, 35 * 512, 36 * 512 - 1, false, true, 0x03, 0x1F, 1});
    std::vector<uint8_t> before = rfstest::read_host_file(rig.image());
    rig.put(kFarSeg, 0x100, Rig::name13("NEW"));
    Regs in;
    in.bx = uint16_t(rig.drive());
    in.dx = kFarSeg;
    in.ax = 0x100;
    Regs out = rig.call(create_file, in);
    EXPECT_EQ(uint32_t(out.dx) << 16 | out.ax, 0xFFFFFFFFu);
    EXPECT_EQ(rfstest::read_host_file(rig.image()), before);
}

TEST(FileBacked, DiskErrorsNeverReachTheRoutine)
{
    Rig rig;
    rig.format(64);
    rig.volume().add_file("F", rfstest::pattern(700, 1), {0, {}});
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.close_volume();
    std::filesystem::copy_file(rig.image(), std::filesystem::path(rig.image()).parent_path() / "VOL.IMG");
    // mount_volume with a volume file: the header is loaded at once.
    rig.put(kFarSeg, 0x100, std::string("C:\\VOL.IMG\0", 11));
    uint32_t cell = 0;
    rig.put(kFarSeg, 0x180, &cell, 4);
    Regs in;
    in.bx = 7;  // H:, a drive the kernel has not mounted otherwise
    in.dx = kFarSeg;
    in.ax = 0x100;
    in.cx = kFarSeg;
    in.si = 0x180;
    EXPECT_EQ(rig.call(mount_volume, in).ax, 0);
    EXPECT_EQ(rig.last_error(), 0);
    ASSERT_FALSE(rig.machine().geometry_reports().empty());
    EXPECT_EQ(rig.machine().geometry_reports().back().drive, 7);
    // A code not yet taken sends a raw volume's transfer to the routine; a
    // file-backed one's never.
    in = {};
    in.bx = 7;
    in.ax = 5;
    EXPECT_EQ(rig.call(get_entry_block, in).ax, 0);
    std::string name;
    rig.put32(Rig::kernel_seg(), kRecords, uint32_t(kFarSeg) << 16 | 0x200);
    in.ax = 0;
    in.cx = kRecords;
    EXPECT_EQ(rig.call(get_entry_name, in).ax, 0);
    EXPECT_EQ(rig.get(kFarSeg, 0x200, 2), std::string("F\0", 2));
    EXPECT_TRUE(rig.machine().critical_error_calls().empty());
    EXPECT_EQ(rig.last_error(), 0x0E);
}

// Two volume files mounted on the same drive, one after the other: the
// drive's requests go to the first record in the table that serves it, the
// one mounted first, until that one is unmounted - whichever record the
// driver worked on last.
TEST(MountTable, TheFirstRecordServingADriveServesIt)
{
    Rig rig;
    rig.format(64);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.close_volume();
    auto folder = std::filesystem::path(rig.image()).parent_path();
    for (const char* name : {"ONE", "TWO"}) {
        rfs::format_image((folder / (std::string(name) + ".IMG")).string(), 64 * 512, rfs::Geometry{});
        auto storage = rfs::FileStorage::open((folder / (std::string(name) + ".IMG")).string(), true);
        rfs::Volume(*storage).add_file(name, rfstest::pattern(10, 1), {0, {}});
    }
    auto mount_file = [&](const char* path) {
        rig.put(kFarSeg, 0x100, std::string(path) + '\0');
        Regs in;
        in.bx = 7;
        in.dx = kFarSeg;
        in.ax = 0x100;
        return rig.call(mount_volume, in).ax;
    };
    auto first_name = [&] {
        rig.put32(Rig::kernel_seg(), kRecords, uint32_t(kFarSeg) << 16 | 0x200);
        rig.put(kFarSeg, 0x200, std::string(13, '?'));
        Regs in;
        in.bx = 7;
        in.cx = kRecords;
        uint16_t code = rig.call(get_entry_name, in).ax;
        return code == 0 ? std::string(rig.get(kFarSeg, 0x200, 13).c_str()) : "code " + std::to_string(code);
    };
    ASSERT_EQ(mount_file("C:\\ONE.IMG"), 0);
    EXPECT_EQ(first_name(), "ONE");
    ASSERT_EQ(mount_file("C:\\TWO.IMG"), 0);
    EXPECT_EQ(first_name(), "ONE") << "the record mounted first still serves H:";
    EXPECT_EQ(first_name(), "ONE");
    Regs unmount;
    unmount.bx = 7;
    EXPECT_EQ(rig.call(unmount_volume, unmount).ax, 0);
    EXPECT_EQ(first_name(), "TWO") << "the other record serves H: once the first is unmounted";
}

TEST(Header, LoadFailsWhileAnOlderCodeIsStillSet)
{
    Rig rig;
    rig.format(64);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    // A volume file that cannot be opened leaves the kernel's code.
    rig.put(kFarSeg, 0x100, std::string("C:\\NONE.IMG\0", 12));
    Regs in;
    in.bx = 8;
    in.dx = kFarSeg;
    in.ax = 0x100;
    EXPECT_EQ(rig.call(mount_volume, in).ax, 0);
    in = {};
    in.bx = uint16_t(rig.drive());
    EXPECT_EQ(rig.call(prepare_volume, in).ax, 0xFFFF);
    EXPECT_TRUE(rig.machine().geometry_reports().empty()) << "the header is left unread";
    EXPECT_EQ(rig.last_error(), 0x02);
    EXPECT_EQ(rig.call(prepare_volume, in).ax, 0);
    EXPECT_EQ(rig.machine().geometry_reports().size(), 1u);
    in.bx = 8;
    EXPECT_EQ(rig.call(unmount_volume, in).ax, 0) << "nothing mounted there: still 0";
}

TEST(Header, AShortHeaderGives0D)
{
    Rig rig;
    // An image that ends inside the header.
    std::vector<uint8_t> bytes(80, 0);
    std::memcpy(bytes.data(), "", 0);
    rfstest::write_host_file(rig.image(), bytes);
    ASSERT_EQ(rig.install().reason, pcsim::StopReason::resident);
    rig.mount();
    Regs in;
    in.bx = uint16_t(rig.drive());
    EXPECT_EQ(rig.call(prepare_volume, in).ax, 0xFFFF);
    EXPECT_EQ(rig.last_error(), 0x0D);
    std::string name;
    rig.put32(Rig::kernel_seg(), kRecords, uint32_t(kFarSeg) << 16);
    in.cx = kRecords;
    EXPECT_EQ(rig.call(get_entry_name, in).ax, 0xFFFD);
}

}  // namespace
}  // namespace rootfs_test
