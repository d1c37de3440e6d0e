// SUMWARD.COM in the emulated PC: the runs both kernels share, and the ones
// only the emulated PC can produce (a read-only list, reads that fail, a
// full disk at a chosen byte, the console running dry).
#include "sumward_runs.h"

#include "pcsim/machine.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

using namespace sumward_test;
namespace fs = std::filesystem;

namespace {

std::string read_host(const fs::path& p)
{
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void write_host(const fs::path& p, const std::string& bytes)
{
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

// A machine with a fresh host folder as C:. SUMWARD runs from the build
// folder, so it takes no room on C: and never shows among C:'s files.
class Pc {
public:
    explicit Pc(uint64_t max_instructions = 200'000'000)
    {
        char templ[] = "/tmp/sumward_pcsim_XXXXXX";
        dir_ = mkdtemp(templ);
        pcsim::MachineConfig cfg;
        cfg.max_instructions = max_instructions;
        // As on a real PC, nothing promises SUMWARD zero upper halves.
        cfg.dirty_upper_halves = true;
        machine_ = std::make_unique<pcsim::Machine>(cfg);
        machine_->mount_folder('C', dir_.string());
        machine_->set_current_drive('C');
    }
    ~Pc()
    {
        std::error_code ec;
        for (auto& entry : fs::recursive_directory_iterator(dir_, ec))
            fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
        fs::remove_all(dir_, ec);
    }
    pcsim::Machine& m() { return *machine_; }
    const fs::path& dir() const { return dir_; }
    void put(const std::string& name, const std::string& bytes) const { write_host(dir_ / name, bytes); }
    std::string get(const std::string& name) const { return read_host(dir_ / name); }
    bool exists(const std::string& name) const { return fs::exists(dir_ / name); }

    pcsim::RunResult run(const std::string& args, const std::string& keys)
    {
        machine_->set_input(keys);
        return machine_->run(SUMWARD_COM, args);
    }

private:
    fs::path dir_;
    std::unique_ptr<pcsim::Machine> machine_;
};

// --- the runs both kernels share ------------------------------------------

class SumwardPcsimRun : public ::testing::TestWithParam<RunCase> {};

TEST_P(SumwardPcsimRun, ShowsAndLeavesWhatDosboxDoes)
{
    const RunCase& c = GetParam();
    Pc pc;
    for (const auto& [name, bytes] : c.files)
        pc.put(name, bytes);
    pcsim::RunResult r = pc.run(c.args, input_keys(c));
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.termination_type, 0);
    EXPECT_EQ(r.console_output, expand(c, true));
    EXPECT_EQ(r.exit_status, c.status);
    for (const auto& [name, bytes] : c.after)
        EXPECT_EQ(pc.get(name), bytes) << name;
    for (const auto& name : c.absent_after)
        EXPECT_FALSE(pc.exists(name)) << name;
}

INSTANTIATE_TEST_SUITE_P(Both, SumwardPcsimRun, ::testing::ValuesIn(run_cases()),
                         [](const auto& info) { return info.param.title; });

// --- a list that cannot be opened for update ------------------------------

struct ReadOnlyWay {
    const char* title;
    void (*mark)(Pc&);
};
void PrintTo(const ReadOnlyWay& w, std::ostream* os) { *os << w.title; }

class SumwardReadOnlyList : public ::testing::TestWithParam<ReadOnlyWay> {};

TEST_P(SumwardReadOnlyList, IsReportedWithOneWaitAndStatus2)
{
    Pc pc;
    const std::string list = "A.COM\r\n";
    pc.put("A.COM", a_bytes);
    pc.put("LIST.TXT", list);
    GetParam().mark(pc);
    pcsim::RunResult r = pc.run("LIST.TXT", "\r\r");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    // One line taken (one echo), the second left unread.
    EXPECT_EQ(r.console_output, list_unusable("LIST.TXT") + "\r\n");
    EXPECT_EQ(r.exit_status, 2);
    EXPECT_EQ(pc.get("LIST.TXT"), list);
    EXPECT_FALSE(pc.exists("_SUMWARD.TMP"));
}

INSTANTIATE_TEST_SUITE_P(
    Ways, SumwardReadOnlyList,
    ::testing::Values(ReadOnlyWay{"MarkedByKernel", [](Pc& pc) { pc.m().set_read_only("C:\\LIST.TXT"); }},
                      ReadOnlyWay{"HostPermissions",
                                  [](Pc& pc) {
                                      fs::permissions(pc.dir() / "LIST.TXT", fs::perms::owner_write |
                                                                                 fs::perms::group_write |
                                                                                 fs::perms::others_write,
                                                      fs::perm_options::remove);
                                  }}),
    [](const auto& info) { return std::string(info.param.title); });

// --- listed files that cannot be opened or read ---------------------------

// Mounts disk image 0 raw at the first free letter (D:, with C: taken), so
// that "DRV:D" opens it as a file whose transfers can be made to fail.
char mount_raw_disk(pcsim::Machine& m)
{
    const uint16_t seg = 0x8000;
    const std::vector<uint8_t> code = {
        0x0E, 0x1F,              // push cs / pop ds
        0xB8, 0x00, 0x6A,        // mov ax, 6A00h
        0xB9, 0x04, 0x00,        // mov cx, 4 (mount)
        0x31, 0xD2, 0x31, 0xDB,  // xor dx, dx / xor bx, bx (raw)
        0xBF, 0x20, 0x00,        // mov di, 20h (the request)
        0xCD, 0x21,              // int 21h
        0xCB,                    // retf
    };
    m.load_code(seg, 0, code);
    const uint8_t request[16] = {0};  // disk 0
    m.write_bytes(seg, 0x20, request, sizeof request);
    pcsim::Machine::Regs out = m.far_call(seg, 0, {});
    if (out.flags & 1)
        return 0;
    return char('A' + (out.ax & 0xFF));
}

TEST(SumwardPcsimUnreadable, FilesThatCannotBeOpenedOrReadGetOneWaitEach)
{
    Pc pc;
    const std::string da = host_md5sum(a_bytes);
    const std::string image = random_bytes(64 * 1024, 11);
    const std::string image_path = (pc.dir().parent_path() / (pc.dir().filename().string() + ".img")).string();
    write_host(image_path, image);
    pc.m().add_disk(0, image_path);
    ASSERT_EQ(mount_raw_disk(pc.m()), 'D');
    fs::create_directory(pc.dir() / "SUB.COM");
    // A host file whose every read fails: the process's own memory at
    // address 0, which is never mapped.
    std::error_code ec;
    fs::create_symlink("/proc/self/mem", pc.dir() / "MEM.COM", ec);
    const bool have_mem = !ec;

    // Files with stored digests get only their message and one wait, never
    // the warning loop; an unreadable file without one gets no digest.
    const std::string dv = host_md5sum(image);
    const std::string list = "DRV:D " + dv + "\r\n" +
                             "SUB.COM " + da + "\r\n" +
                             "DRV:D\r\n" +
                             "GONE.COM\r\n" +
                             (have_mem ? "MEM.COM " + da + "\r\n" : "") +
                             "A.COM " + da + "\r\n";
    pc.put("A.COM", a_bytes);
    pc.put("LIST.TXT", list);

    // One read of the volume that touches a byte in its middle fails, for
    // each of the two lines that name the volume.
    pcsim::DiskFault fault;
    fault.disk = 0;
    fault.first = fault.last = 40000;
    fault.writes = false;
    fault.times = 2;
    pc.m().add_disk_fault(fault);
    pcsim::RunResult r = pc.run("LIST.TXT", "\r\r\r\r\r");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    std::string expected = cannot_read("DRV:D") + "\r\n" + cannot_open("SUB.COM") + "\r\n" +
                           cannot_read("DRV:D") + "\r\n" + cannot_open("GONE.COM") + "\r\n";
    if (have_mem)
        expected += cannot_read("MEM.COM") + "\r\n";
    expected += ok("A.COM", da);
    EXPECT_EQ(r.console_output, expected);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(pc.get("LIST.TXT"), list);

    // With the fault used up the volume's digest is right, and the line
    // without one is recorded (no input left: every wait returns at once).
    pcsim::RunResult sound = pc.run("LIST.TXT", "");
    ASSERT_EQ(sound.reason, pcsim::StopReason::exited) << sound.error;
    EXPECT_EQ(sound.console_output, ok("DRV:D", dv) + cannot_open("SUB.COM") + not_saved("DRV:D", dv) +
                                        cannot_open("GONE.COM") + (have_mem ? cannot_read("MEM.COM") : "") +
                                        ok("A.COM", da));
    std::string recorded = list;
    recorded.insert(recorded.find("DRV:D\r\n") + 5, " " + dv);
    EXPECT_EQ(pc.get("LIST.TXT"), recorded);
    fs::remove(image_path);
}

// --- a full disk ------------------------------------------------------------

// A list whose first line takes a digest and whose other lines all match.
// The backup needs the list's length less 5 bytes (from the CR of "A.COM"),
// and the list then grows by 33 bytes.
struct FullDisk {
    Pc pc;
    std::string da = host_md5sum(a_bytes);
    std::string list;
    std::string recorded;  // the list as a sound run leaves it
    explicit FullDisk(int lines)
    {
        list = "A.COM\r\n";
        for (int i = 0; i < lines; ++i)
            list += "A.COM " + da + "\r\n";
        recorded = "A.COM " + da + list.substr(5);
        pc.put("A.COM", a_bytes);
        pc.put("LIST.TXT", list);
    }
    // Leaves `room` bytes free on C: beyond the list and A.COM.
    void leave_room(size_t room) { pc.m().set_drive_limit('C', a_bytes.size() + list.size() + room); }
    size_t backup_size() const { return list.size() - 5; }
    std::string oks(int n) const
    {
        std::string s;
        while (n-- > 0)
            s += ok("A.COM", da);
        return s;
    }
};

TEST(SumwardPcsimFullDisk, BackupCannotBeWrittenListUntouched)
{
    // Room for the first 1000 bytes of the backup only.
    const int lines = 60;
    FullDisk d(lines);
    d.leave_room(1000);
    pcsim::RunResult r = d.pc.run("LIST.TXT", "\rY\r");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    // The run goes on behind the line; the line end left behind the Y is
    // taken by no one, as every following line matches.
    EXPECT_EQ(r.console_output,
              not_saved("A.COM", d.da) + "\r\n" + backup_failed + warning + "Y\r\n" + d.oks(lines));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(d.pc.get("LIST.TXT"), d.list);
    ASSERT_TRUE(d.pc.exists("_SUMWARD.TMP"));
    EXPECT_EQ(d.pc.get("_SUMWARD.TMP"), d.list.substr(5, 1000));

    // The backup left behind blocks the next run's recording.
    pcsim::RunResult again = d.pc.run("LIST.TXT", "\rY\r");
    EXPECT_EQ(again.console_output,
              not_saved("A.COM", d.da) + "\r\n" + backup_exists + warning + "Y\r\n" + d.oks(lines));
    EXPECT_EQ(d.pc.get("LIST.TXT"), d.list);
}

TEST(SumwardPcsimFullDisk, CopyBackFailsAndTheBackupRepairsTheList)
{
    // The backup fits; the list can grow by 20 of its 33 bytes.
    const int lines = 60;
    FullDisk d(lines);
    d.leave_room(d.backup_size() + 20);
    pcsim::RunResult r = d.pc.run("LIST.TXT", "\rY\r");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output,
              not_saved("A.COM", d.da) + "\r\n" + restore_failed + warning + "Y\r\n");
    EXPECT_EQ(r.exit_status, 0);
    const std::string broken = d.pc.get("LIST.TXT");
    EXPECT_EQ(broken, d.recorded.substr(0, d.list.size() + 20));
    ASSERT_TRUE(d.pc.exists("_SUMWARD.TMP"));
    const std::string backup = d.pc.get("_SUMWARD.TMP");
    EXPECT_EQ(backup, d.list.substr(5));

    // The repair the message asks for: from the insertion point (the end of
    // the name on the line that was being recorded) the list becomes a
    // space, the digest shown on the screen and the backup's content.
    const size_t insertion_point = broken.find(' ');
    ASSERT_EQ(insertion_point, 5u);
    const std::string shown_digest = r.console_output.substr(shown("A.COM", "").size() - 3, 32);
    ASSERT_EQ(shown_digest, d.da);
    d.pc.put("LIST.TXT", broken.substr(0, insertion_point) + " " + shown_digest + backup);
    fs::remove(d.pc.dir() / "_SUMWARD.TMP");
    EXPECT_EQ(d.pc.get("LIST.TXT"), d.recorded);

    // The repaired list is whole: every line matches and nothing is asked.
    pcsim::RunResult check = d.pc.run("LIST.TXT", "");
    EXPECT_EQ(check.console_output, d.oks(lines + 1));
    EXPECT_EQ(check.exit_status, 0);
    EXPECT_EQ(d.pc.get("LIST.TXT"), d.recorded);
}

// A list too short to take the digest without growing: the space and the
// digest reach the disk only with the copied-back text, so their failure is
// the copy-back's, and the backup repairs the list as before.
TEST(SumwardPcsimFullDisk, DigestItselfDoesNotFit)
{
    Pc pc;
    const std::string da = host_md5sum(a_bytes);
    pc.put("A.COM", a_bytes);
    pc.put("LIST.TXT", "A.COM\r\n");
    // The 2-byte backup fits; of the 33 bytes the list grows by, 10 fit.
    pc.m().set_drive_limit('C', a_bytes.size() + 7 + 2 + 10);
    pcsim::RunResult r = pc.run("LIST.TXT", "\rY\r");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, not_saved("A.COM", da) + "\r\n" + restore_failed + warning + "Y\r\n");
    EXPECT_EQ(r.exit_status, 0);
    const std::string broken = pc.get("LIST.TXT");
    EXPECT_EQ(broken, ("A.COM " + da).substr(0, 17));
    ASSERT_EQ(pc.get("_SUMWARD.TMP"), "\r\n");
    pc.put("LIST.TXT", broken.substr(0, 5) + " " + da + pc.get("_SUMWARD.TMP"));
    fs::remove(pc.dir() / "_SUMWARD.TMP");
    pcsim::RunResult check = pc.run("LIST.TXT", "");
    EXPECT_EQ(check.console_output, ok("A.COM", da));
}

// A backup that cannot even be created (a folder of its name is in the way)
// fails like one that cannot be written, and leaves the list as it was.
TEST(SumwardPcsimFullDisk, BackupCannotBeCreated)
{
    Pc pc;
    const std::string da = host_md5sum(a_bytes), db = host_md5sum(b_bytes);
    const std::string list = "A.COM\r\nB.COM " + db + "\r\n";
    pc.put("A.COM", a_bytes);
    pc.put("B.COM", b_bytes);
    pc.put("LIST.TXT", list);
    fs::create_directory(pc.dir() / "_SUMWARD.TMP");
    pcsim::RunResult r = pc.run("LIST.TXT", "\rY\r");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output,
              not_saved("A.COM", da) + "\r\n" + backup_failed + warning + "Y\r\n" + ok("B.COM", db));
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(pc.get("LIST.TXT"), list);
    EXPECT_TRUE(fs::is_directory(pc.dir() / "_SUMWARD.TMP"));
}

// --- a large file -------------------------------------------------------------

TEST(SumwardPcsimLargeFile, DigestMatchesTheHostAndIsRecorded)
{
    Pc pc(4'000'000'000ull);
    const std::string big = random_bytes(3 * 1024 * 1024 + 123, 7);
    const std::string digest = host_md5sum(big);
    pc.put("BIG.DAT", big);
    pc.put("BIG.TXT", "BIG.DAT " + digest + "\r\nBIG.DAT\r\n");
    pcsim::RunResult r = pc.run("BIG.TXT", "\r");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, ok("BIG.DAT", digest) + not_saved("BIG.DAT", digest) + "\r\n");
    EXPECT_EQ(pc.get("BIG.TXT"), "BIG.DAT " + digest + "\r\nBIG.DAT " + digest + "\r\n");
    // Two passes of 512-byte reads over the file, and one more read each
    // that finds its end.
    EXPECT_GE(r.kernel_calls[0x3F], 2 * (big.size() / 512 + 1));
}

}  // namespace
