// CONFORM.COM, a program that prints the kernel's answer to each int 21h call
// it makes, run under DOSBox and under pcsim. Where DOSBox answers as DOS
// does, pcsim must give the same line; where DOSBox is known to differ from
// DOS, the line is named below with the reason, and pcsim must give DOS's
// answer. The same program on a drive served by ROOTFS.COM must answer as on
// a host folder, but for what that driver cannot do.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "dosbox_runner.h"
#include "rootvol.h"

namespace {

// One line of the program: the key naming the call, and the answer.
struct Line {
    std::string key, answer;
};

std::vector<Line> lines_of(const std::string& output)
{
    std::vector<Line> out;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        std::string line = output.substr(at, end == std::string::npos ? std::string::npos : end - at);
        at = end == std::string::npos ? output.size() : end + 1;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        size_t colon = line.find(": ");
        if (colon == std::string::npos)
            out.push_back({line, ""});
        else
            out.push_back({line.substr(0, colon), line.substr(colon + 2)});
    }
    return out;
}

// A line whose answer differs between two runs for a known reason.
struct Known {
    const char* key;
    const char* expected;  // what the kernel that follows DOS (pcsim) answers
    const char* other;     // what the other run answers; null when it varies
    const char* why;
};

// DOSBox 0.74 on a host folder, where it is known to differ from DOS.
const Known kDosboxDiffers[] = {
    {"seek.bad_method", "error 01", "error 08",
     "a seek method above 2 is an invalid function (01h); DOSBox answers 08h"},
    {"open.bad_mode", "error 0C", "error 05",
     "an access mode above 2 is an invalid access code (0Ch); DOSBox answers access denied"},
    {"negative.from_current", "at FFFF:FFF8", "at 0000:0008",
     "DOS moves before the start and answers the new position; DOSBox moves to the end instead"},
    {"negative.write", "wrote 0", "wrote 1",
     "DOS transfers nothing at a position before the start; DOSBox writes at the end"},
    {"negative.from_end", "at FFFF:FFF4", "at 0000:0009", "as negative.from_current, from the end"},
    {"negative.from_start", "at FFFF:FFFF", "at 0000:0009",
     "DOS takes any 32-bit position from the start; DOSBox moves to the end"},
    {"negative.file_unchanged", "read 8 \"abcdefgh\"", "read 9 \"abcdefghZ\"",
     "DOSBox wrote the byte at the end"},
    {"attr.read_only", "attributes 21", "attributes 20",
     "DOSBox does not keep attributes set on a host folder (it accepts 4301h and does nothing)"},
    {"attr.read_only.open_write", "error 05", "handle 5", "the read-only bit DOSBox did not keep"},
    {"attr.read_only.delete", "error 05", "ok", "the read-only bit DOSBox did not keep"},
    {"attr.read_only.create_over", "error 05", "handle 5", "the read-only bit DOSBox did not keep"},
    {"attr.hidden", "attributes 02", "attributes 20", "the hidden bit DOSBox did not keep"},
    {"attr.system", "attributes 04", "attributes 20", "the system bit DOSBox did not keep"},
    {"attr.none", "attributes 00", "attributes 20", "the cleared archive bit DOSBox did not keep"},
    {"attr.set_directory_bit", "error 05", "ok",
     "the directory bit cannot be given to a file; DOSBox accepts anything and keeps nothing"},
    {"attr.directory", "attributes 10", "attributes 30", "DOSBox adds the archive bit to directories of host folders"},
    {"attr.missing_directory", "error 03", "error 02", "DOSBox answers 2 where a directory of the path is missing"},
    {"delete.directory", "error 05", "error 02", "DOS refuses to delete a directory; DOSBox does not find it"},
    {"delete.missing_directory", "error 03", "error 02", "DOSBox answers 2 where a directory of the path is missing"},
    {"find.files", "A1.TXT:1/20 B22.TXT:2/20 C.DAT:3/20 NOEXT:4/20 (error 12)",
     "A1.TXT:1/20 B22.TXT:2/20 C.DAT:3/20 HID.TXT:1/20 HIDNEW.TXT:0/20 NOEXT:4/20 SYS.TXT:1/20 (error 12)",
     "hidden and system files stay out of a search that does not ask for them; DOSBox did not keep the bits"},
    {"find.directories", "../10 ./10 A1.TXT:1/20 B22.TXT:2/20 C.DAT:3/20 D1/10 D2/10 NOEXT:4/20 (error 12)",
     "../10 ./10 A1.TXT:1/20 B22.TXT:2/20 C.DAT:3/20 D1/10 D2/10 HID.TXT:1/20 HIDNEW.TXT:0/20 NOEXT:4/20 "
     "SYS.TXT:1/20 (error 12)",
     "as find.files"},
    {"find.hidden", "A1.TXT:1/20 B22.TXT:2/20 C.DAT:3/20 HID.TXT:1/02 HIDNEW.TXT:0/22 NOEXT:4/20 (error 12)",
     "A1.TXT:1/20 B22.TXT:2/20 C.DAT:3/20 HID.TXT:1/20 HIDNEW.TXT:0/20 NOEXT:4/20 SYS.TXT:1/20 (error 12)",
     "as find.files; a file created hidden (3Ch, CX=02h) is hidden too, with the archive bit of a new file"},
    {"find.system", "A1.TXT:1/20 B22.TXT:2/20 C.DAT:3/20 NOEXT:4/20 SYS.TXT:1/04 (error 12)",
     "A1.TXT:1/20 B22.TXT:2/20 C.DAT:3/20 HID.TXT:1/20 HIDNEW.TXT:0/20 NOEXT:4/20 SYS.TXT:1/20 (error 12)",
     "as find.files"},
    {"forcedup.bad_target", "error 06", "ok", "a program's handle table has 20 entries; DOSBox accepts handle 20"},
    {"time.get_after_set", "time 645C date 2A43", nullptr,
     "DOS answers the time just set; DOSBox does not set file times (it answers the file's host time)"},
    {"time.get_after_reopen", "time 645C date 2A43", nullptr, "the time DOSBox did not set"},
    {"time.get_last", "time BF7D date FF9F", nullptr, "the time DOSBox did not set"},
    {"time.bad_subfunction", "error 01", "ok", "DOSBox answers any subfunction of 57h as 5700h"},
    {"time.closed_handle", "error 06", "error 5700", "DOSBox sets CF for a bad handle but leaves AX as it was"},
};

// pcsim on a drive served by ROOTFS.COM, against pcsim on a host folder.
const Known kDriverDiffers[] = {
    {"rename.into_directory", "ok", "error 11",
     "the driver renames an entry only where it stands, so a move to another directory is refused as "
     "one to another device"},
    {"rename.moved", "handle 5", "error 02", "the file that could not move"},
    {"time.get_last", "time BF7D date FF9F", "time BF7D date 019F",
     "the driver's date record holds the year in 11 bits, so years after 2047 cannot be kept; 2107 comes "
     "back as 1980"},
};

std::map<std::string, const Known*> by_key(const Known* table, size_t n)
{
    std::map<std::string, const Known*> m;
    for (size_t i = 0; i < n; ++i)
        m[table[i].key] = &table[i];
    return m;
}

// Compares the two runs line by line: the same keys in the same order, the
// same answers but for the lines the table names, where each run must give
// the answer written there.
void compare(const std::string& expected_output, const std::string& other_output,
             const std::map<std::string, const Known*>& known, const char* other_name)
{
    auto expected = lines_of(expected_output), other = lines_of(other_output);
    ASSERT_FALSE(expected.empty());
    EXPECT_EQ(expected.back().key, "end") << "the program did not finish";
    ASSERT_EQ(expected.size(), other.size()) << "the two runs printed different numbers of lines";
    std::map<std::string, bool> seen;
    for (size_t i = 0; i < expected.size(); ++i) {
        const Line &e = expected[i], &o = other[i];
        ASSERT_EQ(e.key, o.key) << "line " << i + 1;
        auto k = known.find(e.key);
        if (k == known.end()) {
            EXPECT_EQ(e.answer, o.answer) << e.key;
            continue;
        }
        seen[e.key] = true;
        const Known& why = *k->second;
        EXPECT_EQ(e.answer, why.expected) << e.key << ": " << why.why;
        if (why.other)
            EXPECT_EQ(o.answer, why.other) << e.key << " under " << other_name << ": " << why.why;
    }
    for (auto& [key, entry] : known)
        EXPECT_TRUE(seen.count(key)) << "no line " << key << " to compare";
}

std::string run_in_pcsim(pcsim::Machine& m, const std::string& args, int* status)
{
    auto r = m.run("C:\\CONFORM.COM", args);
    EXPECT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    *status = r.exit_status;
    return r.console_output;
}

pcsim::MachineConfig redirected()
{
    pcsim::MachineConfig cfg;
    cfg.redirect_stdin = true;
    cfg.redirect_stdout = true;
    cfg.max_instructions = 200'000'000;
    return cfg;
}

std::string on_host_folder(int* status)
{
    TempDrive c;
    fs::copy_file(built_com("CONFORM"), c.dir() / "CONFORM.COM");
    pcsim::Machine m(redirected());
    m.mount_folder('C', c.dir().string());
    return run_in_pcsim(m, "", status);
}

TEST(Conformance, PcsimAnswersAsDosboxWhereDosboxFollowsDos)
{
    int pcsim_status = -1;
    std::string pcsim_output = on_host_folder(&pcsim_status);
    testutil::DosboxRunner dos;
    dos.install("CONFORM");
    auto dosbox = dos.run(testutil::DosCase{"CONFORM.COM", ""});
    EXPECT_EQ(pcsim_status, 42);
    EXPECT_EQ(dosbox.status, 42);
    compare(pcsim_output, dosbox.output, by_key(kDosboxDiffers, std::size(kDosboxDiffers)), "DOSBox");
}

TEST(Conformance, DriverDriveAnswersAsAHostFolder)
{
    int host_status = -1, driver_status = -1;
    std::string host_output = on_host_folder(&host_status);

    TempDrive work;
    fs::create_directories(work.dir() / "tree");
    std::string image = (work.dir() / "root.img").string();
    auto f = rfstest::run_rfstool({"format", image, "--size", "256K", "--from", (work.dir() / "tree").string()});
    ASSERT_EQ(f.status, 0) << f.err;
    RootMachine rm(image, redirected());
    fs::copy_file(built_com("CONFORM"), rm.boot.dir() / "CONFORM.COM");
    ASSERT_EQ(rm.install().reason, pcsim::StopReason::resident);
    std::string driver_output = run_in_pcsim(rm.m, "D:", &driver_status);
    EXPECT_EQ(host_status, 42);
    EXPECT_EQ(driver_status, 42);
    compare(host_output, driver_output, by_key(kDriverDiffers, std::size(kDriverDiffers)), "ROOTFS.COM");
    auto check = rfstest::run_rfstool({"check", image});
    EXPECT_EQ(check.status, 0) << check.out;
}

}  // namespace
