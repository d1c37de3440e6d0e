// SUMWARD.COM under DOSBox with drive C: on a tiny tmpfs, so that the host
// refuses the backup's writes once the disk is full. (A list that cannot
// grow by its 33 bytes is out of reach here: DOSBox buffers small writes in
// the host's stdio and loses the error when it flushes them later.)
#include "dosbox_runner.h"
#include "sumward_cases.h"

#include <gtest/gtest.h>

#include <cstdlib>

using namespace sumward_test;
using testutil::DosboxRunner;
using testutil::DosCase;
namespace fs = std::filesystem;

namespace {

constexpr size_t page = 4096;  // tmpfs hands out space in pages

// Mounts a tmpfs of `pages` pages over the folder for the test's lifetime.
class SmallDisk {
public:
    SmallDisk(const fs::path& dir, size_t pages) : dir_(dir)
    {
        std::string command = "mount -t tmpfs -o size=" + std::to_string(pages * page) + " tmpfs '" +
                              dir.string() + "' 2>/dev/null";
        mounted_ = std::system(command.c_str()) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_)
            std::system(("umount '" + dir_.string() + "'").c_str());
    }
    bool mounted() const { return mounted_; }

    // Fills the disk up to `free_pages` free pages.
    void fill_leaving(size_t free_pages) const
    {
        testutil::write_bytes(dir_ / "SPARE", std::string(free_pages * page, 'S'));
        for (int i = 0;; ++i) {
            fs::path filler = dir_ / ("FILL" + std::to_string(i));
            FILE* f = fopen(filler.c_str(), "wb");
            std::string block(page, 'F');
            bool whole = f && fwrite(block.data(), 1, page, f) == page;
            if (f && fclose(f) != 0)
                whole = false;
            if (!whole) {
                fs::remove(filler);
                break;
            }
        }
        fs::remove(dir_ / "SPARE");
    }

private:
    fs::path dir_;
    bool mounted_ = false;
};

const std::string a_bytes = "A program\r\n";

// A list whose first line is unrecorded and whose other lines all match.
std::string list_of(size_t length, const std::string& da)
{
    std::string recorded = "A.COM " + da + "\r\n";
    std::string list = "A.COM\r\n";
    while (list.size() + recorded.size() <= length)
        list += recorded;
    // Pad the last line with ignored text to reach the length exactly.
    list.resize(list.size() - 2);
    list += std::string(length - list.size() - 2, 'x') + "\r\n";
    return list;
}

TEST(SumwardFullDisk, BackupCannotBeWritten)
{
    DosboxRunner dos;
    SmallDisk disk(dos.drive_c(), 16);
    if (!disk.mounted())
        GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    const std::string da = host_md5sum(a_bytes);
    const std::string list = list_of(12000, da);
    dos.install("SUMWARD");
    dos.put_file("A.COM", a_bytes);
    dos.put_file("LIST.TXT", list);
    disk.fill_leaving(1);  // room for a part of the backup only

    auto out = dos.run(DosCase{"SUMWARD.COM LIST.TXT", "\r\nY\r\n"});
    // The list is untouched and the run goes on with the line behind.
    EXPECT_EQ(out.output.substr(0, 600), (not_saved("A.COM", da) + backup_failed + warnings(1) +
                                          ok("A.COM", da) + ok("A.COM", da) + ok("A.COM", da) +
                                          ok("A.COM", da) + ok("A.COM", da))
                                             .substr(0, 600));
    EXPECT_EQ(out.status, 0);
    EXPECT_EQ(dos.read_file("LIST.TXT"), list);
    ASSERT_TRUE(dos.exists("_SUMWARD.TMP"));
    const std::string backup = dos.read_file("_SUMWARD.TMP");
    EXPECT_LT(backup.size(), list.size() - 5);
    EXPECT_EQ(backup, list.substr(5, backup.size()));
}

}  // namespace
