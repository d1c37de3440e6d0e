// The kernel's side of every kind of drive, where data can be lost: files a
// program leaves open when it ends, directories too deep to look into,
// searches many programs keep going at once, a critical error answered with
// Abort in the middle of a driver request, removals in a listed directory,
// and files past 2 GiB; and code a program reads over itself runs as read.
#include <gtest/gtest.h>

#include <functional>

#include "pcsim/shell.h"
#include "rootvol.h"

namespace {

using rfstest::run_rfstool;

std::string bytes(size_t n, uint32_t seed) {
    auto p = rfstest::pattern(n, seed);
    return std::string(p.begin(), p.end());
}

const rfs::Stamp kWhen{2024, 1, 1, 0, 0, 0};

// A volume image built with rfstool's library; `fill` adds what it holds.
std::string build_volume(const TempDrive& where, uint64_t bytes_total, const std::function<void(rfs::Volume&)>& fill) {
    std::string image = (where.dir() / "root.img").string();
    rfs::format_image(image, bytes_total, rfs::Geometry{});
    auto storage = rfs::FileStorage::open(image, true);
    rfs::Volume v(*storage);
    fill(v);
    return image;
}

// Where the root volume lies: an image the kernel reads itself, or an ATA
// hard disk the kernel reads through int 13h.
enum class Backing { image, ata_disk };

// C: holds ROOTFS.COM and the test programs, D: is the root volume on disk
// 0, E: a host folder.
struct Booted {
    TempDrive boot, host;
    std::unique_ptr<pcsim::Machine> m;

    Booted(const std::string& image, Backing backing, pcsim::MachineConfig cfg = {}) {
        cfg = testutil::as_real_hardware(cfg);
        cfg.max_instructions = 400'000'000;
        if (backing == Backing::ata_disk) cfg.ata[0][0] = {pcsim::AtaUnitConfig::disk, image};
        m = std::make_unique<pcsim::Machine>(cfg);
        fs::copy_file(built_com("ROOTFS"), boot.dir() / "ROOTFS.COM");
        m->mount_folder('C', boot.dir().string());
        m->add_disk(0, backing == Backing::image ? image : "bios:80h");
        auto r = m->run("C:\\ROOTFS.COM", "0");
        if (r.reason != pcsim::StopReason::resident) throw std::runtime_error("ROOTFS.COM: " + r.error + r.console_output);
        m->mount_folder('E', host.dir().string());
    }
};

// ---------------------------------------------------------------------------
// A program that ends with a file still open: the kernel closes it, and the
// size written is the file's size, on every kind of drive and whichever way
// the program ends.

struct LeftOpen {
    const char* name;
    const char* drive;  // "D" root volume, "E" host folder
    Backing backing;
    const char* ending;  // the program's last instructions
    int termination_type;
};
void PrintTo(const LeftOpen& c, std::ostream* os) { *os << c.name; }

class ProgramEnds : public testing::TestWithParam<LeftOpen> {};

TEST_P(ProgramEnds, WithAFileOpenKeepsWhatItWrote) {
    const LeftOpen& c = GetParam();
    TempDrive work;
    std::string image = build_volume(work, 256 * 1024, [](rfs::Volume&) {});
    Booted b(image, c.backing);
    b.boot.com("WRITE1K", std::string(R"(
        mov ah, 3Ch
        xor cx, cx
        mov dx, fname
        int 21h
        jc bad
        mov bx, ax
        mov ah, 40h
        mov cx, 1000
        mov dx, data
        int 21h
        jc bad
        cmp ax, 1000
        jne bad
    )") + c.ending + R"(
    bad:
        mov ax, 4C01h
        int 21h
    fname db ')" + c.drive + R"(:\X.DAT', 0
    data:
        %assign i 0
        %rep 1000
        db (i * 7 + 3) & 0FFh
        %assign i i + 1
        %endrep
    )");
    auto r = b.m->run("C:\\WRITE1K.COM");
    EXPECT_EQ(r.termination_type, c.termination_type) << r.error << r.console_output;
    EXPECT_NE(r.exit_status, 1) << "the write failed";
    std::string want(1000, '\0');
    for (int i = 0; i < 1000; ++i) want[size_t(i)] = char((i * 7 + 3) & 0xFF);
    Dos dos(*b.m);
    EXPECT_EQ(dos.find(std::string(c.drive) + ":\\X.DAT", 0), "X.DAT:1000 end");
    if (std::string(c.drive) == "D") {
        EXPECT_EQ(run_rfstool({"get", image, "X.DAT", "-"}).out, want);
        auto check = run_rfstool({"check", image});
        EXPECT_EQ(check.status, 0) << check.out;
    } else {
        EXPECT_EQ(b.host.get("X.DAT"), want);
    }
}

constexpr const char* kExit = "mov ax, 4C00h\nint 21h\n";
constexpr const char* kInt20 = "int 20h\n";
// Console input that has run out ends the program as Ctrl-C would.
constexpr const char* kNoInput = "mov ah, 01h\nint 21h\nmov ax, 4C00h\nint 21h\n";

INSTANTIATE_TEST_SUITE_P(LeftOpen, ProgramEnds, testing::Values(
    LeftOpen{"RootVolumeImageExit", "D", Backing::image, kExit, 0},
    LeftOpen{"RootVolumeImageInt20", "D", Backing::image, kInt20, 0},
    LeftOpen{"RootVolumeImageInputRunsOut", "D", Backing::image, kNoInput, 1},
    LeftOpen{"RootVolumeAtaDiskExit", "D", Backing::ata_disk, kExit, 0},
    LeftOpen{"HostFolderExit", "E", Backing::image, kExit, 0},
    LeftOpen{"HostFolderInputRunsOut", "E", Backing::image, kNoInput, 1}),
    [](const testing::TestParamInfo<LeftOpen>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Directories at the depths a chain of ordinals can barely reach.

// A\B\C\D\E (5 levels) holds F (6) which holds G (7) with a file, and E
// holds the empty EMPTY6 (6); H5 at level 5 is empty. The kernel never makes
// a directory at level 7 and rfstool neither: G is made in the root and then
// moved under F by its parent field.
std::string deep_volume(const TempDrive& where) {
    std::string image = build_volume(where, 256 * 1024, [](rfs::Volume& v) {
        std::string at;
        for (const char* d : {"A", "B", "C", "D", "E", "F"}) {
            at += (at.empty() ? "" : "/") + std::string(d);
            v.make_directory(at, kWhen);
        }
        v.make_directory("A/B/C/D/E/EMPTY6", kWhen);
        v.make_directory("A/B/C/D/H5", kWhen);
        v.make_directory("G", kWhen);
        v.add_file("G/FILE.TXT", rfstest::pattern(100, 9), {rfs::attr_archive, kWhen});
    });
    auto storage = rfs::FileStorage::open(image, true);
    uint32_t f = 0, g = 0;
    {
        rfs::Volume v(*storage);
        f = v.lookup("A/B/C/D/E/F").entry.block;
        g = v.lookup("G").entry.block;
    }
    storage->write(uint64_t(g) * 512 + 24, &f, 4);
    return image;
}

// The file in G is still where it was: G under F, the file under G.
bool deep_file_kept(const std::string& image) {
    auto storage = rfs::FileStorage::open(image, false);
    rfs::Volume v(*storage);
    uint32_t f = v.lookup("A/B/C/D/E/F").entry.block, g = 0;
    for (const auto& e : v.entries())
        if (e.name() == "G" && e.record.parent == f) g = e.block;
    for (const auto& e : v.entries())
        if (g && e.name() == "FILE.TXT" && e.record.parent == g) return true;
    return false;
}

struct DeepCase {
    const char* name;
    std::function<std::string(Dos&)> run;
    const char* expected;
};
void PrintTo(const DeepCase& c, std::ostream* os) { *os << c.name; }

const DeepCase kDeepCases[] = {
    // Its entries cannot be named by any chain: it cannot be shown empty.
    {"RdAtLevelSevenIsRefused", [](Dos& d) { return d.rmdir("D:\\A\\B\\C\\D\\E\\F\\G"); }, "error 05"},
    {"RdAtLevelSixOfAFullDirectoryIsRefused", [](Dos& d) { return d.rmdir("D:\\A\\B\\C\\D\\E\\F"); }, "error 05"},
    {"RdAtLevelSixOfAnEmptyDirectoryWorks", [](Dos& d) { return d.rmdir("D:\\A\\B\\C\\D\\E\\EMPTY6"); }, "ok"},
    {"RdAtLevelFiveOfAnEmptyDirectoryWorks", [](Dos& d) { return d.rmdir("D:\\A\\B\\C\\D\\H5"); }, "ok"},
    // A directory at level 6 could never hold a file (its path would need a
    // seventh ordinal): not made. One at level 5 is, and holds files.
    {"MdAtLevelSixIsRefused", [](Dos& d) { return d.mkdir("D:\\A\\B\\C\\D\\E\\NEW"); }, "error 05"},
    {"MdAtLevelFiveHoldsAFile", [](Dos& d) {
         std::string m = d.mkdir("D:\\A\\B\\C\\D\\NEW");
         int h = d.create("D:\\A\\B\\C\\D\\NEW\\F.TXT");
         std::string w = d.write(h, "deep");
         return m + ", " + w + ", " + d.close(h);
     }, "ok, wrote 4, ok"},
};

class DeepDirectories : public testing::TestWithParam<DeepCase> {};

TEST_P(DeepDirectories, AreRemovedOnlyWhenEmptyAndMadeOnlyWhereTheyCanHoldFiles) {
    TempDrive work;
    std::string image = deep_volume(work);
    Booted b(image, Backing::image);
    Dos dos(*b.m);
    EXPECT_EQ(GetParam().run(dos), GetParam().expected);
    // Whatever was refused left everything where it was.
    EXPECT_TRUE(deep_file_kept(image));
}

INSTANTIATE_TEST_SUITE_P(Depth, DeepDirectories, testing::ValuesIn(kDeepCases),
                         [](const testing::TestParamInfo<DeepCase>& info) { return std::string(info.param.name); });

TEST(DeepDirectories, ThePromptSaysItCannotMakeOne) {
    TempDrive work;
    Booted b(deep_volume(work), Backing::image);
    pcsim::Shell sh(*b.m);
    b.m->clear_console_output();
    sh.execute("MD D:\\A\\B\\C\\D\\E\\NEW");
    EXPECT_EQ(b.m->console_output(), "Unable to create directory\r\n");
    Dos dos(*b.m);
    EXPECT_EQ(dos.find("D:\\A\\B\\C\\D\\E\\NEW", 0x10), "end");
}

// ---------------------------------------------------------------------------
// Find first/next: a search stays good however many others run meanwhile.

// Walks a directory and each subdirectory from the host, each level with
// its own transfer area: "NAME/" for a directory, then what it holds.
std::string walk(pcsim::Machine& m, const std::string& dir, uint16_t dta, int depth = 0) {
    Dos d(m);
    d.call(0x1A00, 0, 0, dta);
    auto r = d.call(0x4E00, 0, 0x10, d.name(dir + "\\*.*"));
    std::string out;
    const uint8_t* area = m.memory() + (uint32_t(Dos::seg) << 4) + dta;
    while (!Dos::failed(r)) {
        std::string name(reinterpret_cast<const char*>(area + 0x1E));
        if (name != "." && name != "..") {
            if (area[0x15] & 0x10) {
                out += name + "/(" + walk(m, dir + "\\" + name, uint16_t(dta + 0x40), depth + 1) + ") ";
                d.call(0x1A00, 0, 0, dta);
            } else {
                out += name + " ";
            }
        }
        r = d.call(0x4F00);
    }
    return out;
}

struct WalkCase {
    const char* name;
    const char* drive;
};
void PrintTo(const WalkCase& c, std::ostream* os) { *os << c.name; }

class ManySearches : public testing::TestWithParam<WalkCase> {};

TEST_P(ManySearches, ARecursiveWalkOfTwentyDirectoriesSeesThemAll) {
    TempDrive work;
    std::string want;
    std::string image = build_volume(work, 512 * 1024, [&](rfs::Volume& v) {
        for (int i = 0; i < 20; ++i) {
            std::string d = "D" + std::to_string(10 + i);
            v.make_directory(d, kWhen);
            v.add_file(d + "/F" + std::to_string(i) + ".TXT", rfstest::pattern(10, uint32_t(i)), {rfs::attr_archive, kWhen});
            v.add_file(d + "/G" + std::to_string(i) + ".TXT", rfstest::pattern(10, uint32_t(i)), {rfs::attr_archive, kWhen});
            want += d + "/(F" + std::to_string(i) + ".TXT G" + std::to_string(i) + ".TXT ) ";
        }
    });
    Booted b(image, Backing::image);
    for (int i = 0; i < 20; ++i) {
        std::string d = "D" + std::to_string(10 + i);
        fs::create_directories(b.host.dir() / d);
        b.host.put(d + "/F" + std::to_string(i) + ".TXT", "x");
        b.host.put(d + "/G" + std::to_string(i) + ".TXT", "x");
    }
    EXPECT_EQ(walk(*b.m, std::string(GetParam().drive) + ":", 0x600), want);
}

INSTANTIATE_TEST_SUITE_P(Find, ManySearches, testing::Values(WalkCase{"RootVolume", "D"}, WalkCase{"HostFolder", "E"}),
                         [](const testing::TestParamInfo<WalkCase>& info) { return std::string(info.param.name); });

// The state of a search is the transfer area's: a copy of it taken aside
// goes on where it stood, even after other searches used the same area.
TEST(ManySearches, ACopiedTransferAreaGoesOn) {
    TempDrive work;
    std::string image = build_volume(work, 256 * 1024, [](rfs::Volume& v) {
        for (const char* n : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) v.add_file(n, rfstest::pattern(5, 1), {rfs::attr_archive, kWhen});
    });
    Booted b(image, Backing::image);
    for (const char* n : {"A.TXT", "B.TXT", "C.TXT", "D.TXT"}) b.host.put(n, "x");
    for (const char* drive : {"D", "E"}) {
        Dos d(*b.m);
        const uint8_t* area = b.m->memory() + (uint32_t(Dos::seg) << 4) + 0x600;
        d.call(0x1A00, 0, 0, 0x600);
        auto r = d.call(0x4E00, 0, 0, d.name(std::string(drive) + ":\\*.TXT"));
        ASSERT_FALSE(Dos::failed(r));
        std::string seen = std::string(reinterpret_cast<const char*>(area + 0x1E)) + " ";
        uint8_t saved[43];
        std::memcpy(saved, area, sizeof saved);
        // Twenty other searches in the same area, each left unfinished.
        for (int i = 0; i < 20; ++i) d.call(0x4E00, 0, 0, d.name(std::string(drive) + ":\\*.TXT"));
        b.m->write_bytes(Dos::seg, 0x600, saved, sizeof saved);
        for (r = d.call(0x4F00); !Dos::failed(r); r = d.call(0x4F00))
            seen += std::string(reinterpret_cast<const char*>(area + 0x1E)) + " ";
        EXPECT_EQ(seen, "A.TXT B.TXT C.TXT D.TXT ") << drive;
    }
}

// A search stands where its transfer area says, whatever was deleted since:
// deleting what was found, with other searches run in the same area meanwhile
// and the area put back from a copy, leaves nothing behind.

// Deletes everything in a directory and below through one transfer area at
// 0x600, kept aside around each deeper level as a program keeps it on its
// stack (find first, delete or go down, put the area back, find next).
void delete_tree(Dos& d, pcsim::Machine& m, const std::string& dir) {
    d.call(0x1A00, 0, 0, 0x600);
    const uint8_t* area = m.memory() + (uint32_t(Dos::seg) << 4) + 0x600;
    for (auto r = d.call(0x4E00, 0, 0x16, d.name(dir + "\\*.*")); !Dos::failed(r); r = d.call(0x4F00)) {
        std::string name(reinterpret_cast<const char*>(area + 0x1E));
        if (name == "." || name == "..") continue;
        if (area[0x15] & 0x10) {
            uint8_t saved[43];
            std::memcpy(saved, area, sizeof saved);
            delete_tree(d, m, dir + "\\" + name);
            m.write_bytes(Dos::seg, 0x600, saved, sizeof saved);
            d.rmdir(dir + "\\" + name);
        } else {
            d.remove(dir + "\\" + name);
        }
    }
}

// Deletes each file as it is found; after each one a search for something
// else runs in the same area, which is put back before the next step.
void delete_as_found(Dos& d, pcsim::Machine& m, const std::string& dir) {
    d.call(0x1A00, 0, 0, 0x600);
    const uint8_t* area = m.memory() + (uint32_t(Dos::seg) << 4) + 0x600;
    for (auto r = d.call(0x4E00, 0, 0, d.name(dir + "\\*.TXT")); !Dos::failed(r); r = d.call(0x4F00)) {
        std::string name(reinterpret_cast<const char*>(area + 0x1E));
        d.remove(dir + "\\" + name);
        uint8_t saved[43];
        std::memcpy(saved, area, sizeof saved);
        d.call(0x4E00, 0, 0, d.name(dir + "\\*.*"));
        m.write_bytes(Dos::seg, 0x600, saved, sizeof saved);
    }
}

struct DeleteCase {
    const char* name;
    const char* drive;  // "D" root volume, "E" host folder
    Backing backing;
    bool tree;  // delete_tree over A1-A4, M (with files and a directory), Z1-Z4; else delete_as_found over 40 files
};
void PrintTo(const DeleteCase& c, std::ostream* os) { *os << c.name; }

class DeletingWhatWasFound : public testing::TestWithParam<DeleteCase> {};

TEST_P(DeletingWhatWasFound, LeavesNothingBehind) {
    const DeleteCase& c = GetParam();
    std::vector<std::string> files, dirs;
    if (c.tree) {
        for (const char* n : {"A1", "A2", "A3", "A4"}) files.push_back(std::string(n) + ".TXT");
        dirs = {"M", "M\\N"};
        for (const char* n : {"M\\B1.TXT", "M\\B2.TXT", "M\\N\\C1.TXT", "M\\Z0.TXT"}) files.push_back(n);
        for (const char* n : {"Z1", "Z2", "Z3", "Z4"}) files.push_back(std::string(n) + ".TXT");
    } else {
        for (int i = 0; i < 40; ++i) files.push_back("F" + std::to_string(10 + i) + ".TXT");
    }
    TempDrive work;
    std::string image = build_volume(work, 512 * 1024, [&](rfs::Volume& v) {
        // In chain order: the directories where they come by name.
        for (const auto& f : files) {
            std::string unix_path = f;
            for (auto& ch : unix_path) if (ch == '\\') ch = '/';
            if (unix_path == "M/B1.TXT") {
                v.make_directory("M", kWhen);
                v.make_directory("M/N", kWhen);
            }
            v.add_file(unix_path, rfstest::pattern(20, 1), {rfs::attr_archive, kWhen});
        }
    });
    Booted b(image, c.backing);
    for (const auto& d : dirs) fs::create_directories(b.host.dir() / (d == "M" ? "M" : "M/N"));
    for (const auto& f : files) {
        std::string unix_path = f;
        for (auto& ch : unix_path) if (ch == '\\') ch = '/';
        b.host.put(unix_path, "x");
    }
    Dos d(*b.m);
    std::string root = std::string(c.drive) + ":";
    if (c.tree) delete_tree(d, *b.m, root);
    else delete_as_found(d, *b.m, root);
    EXPECT_EQ(d.find(root + "\\*.*", 0x16), "end");
    if (std::string(c.drive) == "D") {
        auto check = run_rfstool({"check", image});
        EXPECT_EQ(check.status, 0) << check.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Find, DeletingWhatWasFound, testing::Values(
    DeleteCase{"TreeOnARootVolume", "D", Backing::image, true},
    DeleteCase{"TreeOnARootVolumeOnAnAtaDisk", "D", Backing::ata_disk, true},
    DeleteCase{"TreeOnAHostFolder", "E", Backing::image, true},
    DeleteCase{"EachAsFoundOnARootVolume", "D", Backing::image, false},
    DeleteCase{"EachAsFoundOnAHostFolder", "E", Backing::image, false}),
    [](const testing::TestParamInfo<DeleteCase>& info) { return std::string(info.param.name); });

// Entries added behind a search's place are found; those before it are not
// found twice.
TEST(ManySearches, GoOnOverTheDirectoryAsItIsThen) {
    TempDrive work;
    std::string image = build_volume(work, 256 * 1024, [](rfs::Volume& v) {
        for (const char* n : {"B.TXT", "D.TXT"}) v.add_file(n, rfstest::pattern(5, 1), {rfs::attr_archive, kWhen});
    });
    Booted b(image, Backing::image);
    for (const char* n : {"B.TXT", "D.TXT"}) b.host.put(n, "x");
    for (const char* drive : {"D", "E"}) {
        Dos d(*b.m);
        const uint8_t* area = b.m->memory() + (uint32_t(Dos::seg) << 4) + 0x600;
        d.call(0x1A00, 0, 0, 0x600);
        auto r = d.call(0x4E00, 0, 0, d.name(std::string(drive) + ":\\*.TXT"));
        ASSERT_FALSE(Dos::failed(r));
        std::string seen = std::string(reinterpret_cast<const char*>(area + 0x1E)) + " ";
        d.close(d.create(std::string(drive) + ":\\A.TXT"));  // before the place on a host folder, behind it on D:
        d.close(d.create(std::string(drive) + ":\\E.TXT"));  // behind it on both
        d.call(0x1A00, 0, 0, 0x600);
        for (r = d.call(0x4F00); !Dos::failed(r); r = d.call(0x4F00))
            seen += std::string(reinterpret_cast<const char*>(area + 0x1E)) + " ";
        EXPECT_EQ(seen, std::string(drive) == "D" ? "B.TXT D.TXT A.TXT E.TXT " : "B.TXT D.TXT E.TXT ") << drive;
    }
}

// ---------------------------------------------------------------------------
// Abort at a critical error in the middle of a driver request ends whoever
// made the request, never the driver.

// F.TXT's data lies in a block that fails to read once.
struct Faulty {
    TempDrive work;
    std::string image;
    uint32_t data_block = 0, second_entry_block = 0;
    Faulty() {
        image = build_volume(work, 256 * 1024, [&](rfs::Volume& v) {
            auto f = v.add_file("F.TXT", rfstest::pattern(600, 5), {rfs::attr_archive, kWhen});
            data_block = f.entry.block + 1;
            auto g = v.add_file("G.TXT", rfstest::pattern(50, 6), {rfs::attr_archive, kWhen});
            second_entry_block = g.entry.block;
        });
    }
};

TEST(AbortInADriverRequest, EndsTheProgramAndTheDriverStays) {
    Faulty f;
    Booted b(f.image, Backing::image);
    b.m->set_critical_error_answer(pcsim::CriticalAnswer::abort);
    b.boot.com("READF", R"(
        mov ax, 3D00h
        mov dx, fname
        int 21h
        jc bad
        mov bx, ax
        mov ah, 3Fh
        mov cx, 600
        mov dx, buf
        int 21h
        jc bad
        cmp ax, 600
        jne bad
        mov ax, 4C00h
        int 21h
    bad:
        mov ax, 4C01h
        int 21h
    fname db 'D:\F.TXT', 0
    buf:
    )");
    b.m->add_disk_fault({0, uint64_t(f.data_block) * 512, uint64_t(f.data_block) * 512 + 511, true, false, 0x10, 0x1F, 1});
    auto aborted = b.m->run("C:\\READF.COM");
    EXPECT_EQ(aborted.reason, pcsim::StopReason::exited) << aborted.error;
    EXPECT_NE(aborted.termination_type, 0) << "the program went on after Abort";
    EXPECT_EQ(b.m->critical_error_calls().size(), 1u);
    // The driver is still there: the same program now reads the file whole.
    auto again = b.m->run("C:\\READF.COM");
    EXPECT_EQ(again.reason, pcsim::StopReason::exited) << again.error;
    EXPECT_EQ(again.exit_status, 0) << again.console_output;
    EXPECT_EQ(again.termination_type, 0);
    Dos dos(*b.m);
    EXPECT_EQ(dos.find("D:\\*.*", 0), "F.TXT:600 G.TXT:50 end");
}

TEST(AbortInADriverRequest, EndsTheCommandAtThePrompt) {
    Faulty f;
    Booted b(f.image, Backing::image);
    b.m->set_critical_error_answer(pcsim::CriticalAnswer::abort);
    pcsim::Shell sh(*b.m);
    // The walk of the root reads G.TXT's entry: that read fails once.
    b.m->add_disk_fault({0, uint64_t(f.second_entry_block) * 512, uint64_t(f.second_entry_block) * 512 + 511, true,
                         false, 0x10, 0x1F, 1});
    size_t mark = b.m->critical_error_calls().size();
    bool went_on = false;
    ASSERT_NO_THROW(went_on = sh.execute("DIR D:\\"));
    EXPECT_TRUE(went_on);
    EXPECT_EQ(b.m->critical_error_calls().size(), mark + 1);
    // The prompt goes on, and the driver with it.
    Dos dos(*b.m);
    EXPECT_EQ(dos.find("D:\\*.*", 0), "F.TXT:600 G.TXT:50 end");
    std::string data;
    int h = dos.open("D:\\F.TXT", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos.read(h, 1000, data), "read 600");
    EXPECT_EQ(data, bytes(600, 5));
}

// A program with its own int 23h handler answers Abort: a handler that ends
// the program (its open file is closed while the driver's request never
// returned), or one that returns with RETF (the flags word left on the
// stack) so that the program goes on. Either way the driver serves the
// close and the next open from where the volume handle really stands.
struct HandlerCase {
    const char* name;
    const char* handler;
    int exit_status;
};
void PrintTo(const HandlerCase& c, std::ostream* os) { *os << c.name; }

class AbortWithOwnHandler : public testing::TestWithParam<HandlerCase> {};

TEST_P(AbortWithOwnHandler, LeavesTheDriverSound) {
    const HandlerCase& c = GetParam();
    TempDrive work;
    uint32_t a_entry = 0;
    std::string image = build_volume(work, 256 * 1024, [&](rfs::Volume& v) {
        a_entry = v.add_file("A.TXT", rfstest::pattern(2000, 1), {rfs::attr_archive, kWhen}).entry.block;
        v.add_file("B.TXT", rfstest::pattern(600, 2), {rfs::attr_archive, kWhen});
    });
    Booted b(image, Backing::image);
    b.m->set_critical_error_answer(pcsim::CriticalAnswer::abort);
    // 16 bytes written at the start of A.TXT, then a read at 1024 that fails.
    b.boot.com("ABORTA", std::string(R"(
        mov ax, 2523h
        mov dx, handler
        int 21h
        mov ax, 3D02h
        mov dx, aname
        int 21h
        jc bad
        mov bx, ax
        mov ah, 40h
        mov cx, 16
        mov dx, sixteen
        int 21h
        mov ax, 4200h
        xor cx, cx
        mov dx, 1024
        int 21h
        mov ah, 3Fh
        mov cx, 512
        mov dx, buf
        int 21h
        mov ah, 3Eh
        int 21h
        mov ax, 4C03h
        int 21h
    bad:
        mov ax, 4C01h
        int 21h
    handler:
    )") + c.handler + R"(
    sixteen db 'SIXTEEN BYTES!!!'
    aname db 'D:\A.TXT', 0
    buf:
    )");
    uint64_t failing = (uint64_t(a_entry) + 3) * 512;
    b.m->add_disk_fault({0, failing, failing + 511, true, false, 0x10, 0x1F, 1});
    auto run = b.m->run("C:\\ABORTA.COM");
    EXPECT_EQ(run.reason, pcsim::StopReason::exited) << run.error;
    EXPECT_EQ(run.exit_status, c.exit_status) << run.console_output;
    EXPECT_EQ(b.m->critical_error_calls().size(), 1u);
    Dos dos(*b.m);
    std::string want_a = bytes(2000, 1).replace(0, 16, "SIXTEEN BYTES!!!");
    std::string data;
    int h = dos.open("D:\\B.TXT", 0);
    ASSERT_GE(h, 0) << "the next open";
    EXPECT_EQ(dos.read(h, 1000, data), "read 600");
    EXPECT_EQ(data, bytes(600, 2));
    h = dos.open("D:\\A.TXT", 0);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos.read(h, 4000, data), "read 2000");
    EXPECT_EQ(data, want_a);
    EXPECT_EQ(run_rfstool({"check", image}).status, 0);
    auto storage = rfs::FileStorage::open(image, false);
    rfs::Volume v(*storage);
    auto on_disk = v.read_file("A.TXT");
    EXPECT_EQ(std::string(on_disk.begin(), on_disk.end()), want_a);
    EXPECT_EQ(v.lookup("A.TXT").entry.size(), 2000u);
}

INSTANTIATE_TEST_SUITE_P(Handlers, AbortWithOwnHandler, testing::Values(
    HandlerCase{"EndsTheProgram", "mov ax, 4C02h\n int 21h", 2},
    HandlerCase{"ReturnsWithRetf", "clc\n retf", 3}),
    [](const testing::TestParamInfo<HandlerCase>& info) { return std::string(info.param.name); });

// Abort answered at a critical error during the prompt's own calls (its
// redirections, its pipes, the files of its commands) ends that command
// line; the files it opened are closed and the prompt goes on.

// Writes to D: from its 16th KiB on fail as on a write-protected disk.
void protect_from_16k(pcsim::Machine& m) {
    pcsim::DiskFault f;
    f.disk = 0;
    f.first = 16 * 1024;
    f.reads = false;
    f.bios_status = 0x03;
    f.dos_error = 0x13;
    m.add_disk_fault(f);
    m.set_critical_error_answer(pcsim::CriticalAnswer::abort);
}

struct PromptAbortCase {
    const char* name;
    const char* before;  // a line run first
    const char* line;
};
void PrintTo(const PromptAbortCase& c, std::ostream* os) { *os << c.name; }

class AbortAtThePrompt : public testing::TestWithParam<PromptAbortCase> {};

TEST_P(AbortAtThePrompt, EndsOnlyTheLine) {
    TempDrive work;
    // The volume's free blocks all lie past 16 KiB.
    std::string image = build_volume(work, 256 * 1024, [](rfs::Volume& v) {
        v.add_file("A.TXT", rfstest::pattern(16 * 1024, 1), {rfs::attr_archive, kWhen});
    });
    Booted b(image, Backing::image);
    pcsim::Shell sh(*b.m);
    protect_from_16k(*b.m);
    Dos dos(*b.m);
    int first_free = dos.open("C:\\ROOTFS.COM", 0);
    dos.close(first_free);
    sh.execute(GetParam().before);
    size_t mark = b.m->critical_error_calls().size();
    bool went_on = false;
    ASSERT_NO_THROW(went_on = sh.execute(GetParam().line));
    EXPECT_TRUE(went_on);
    EXPECT_GT(b.m->critical_error_calls().size(), mark) << "no critical error came";
    // Standard output is the console again, and no file stayed open.
    b.m->clear_console_output();
    sh.execute("ECHO still here");
    EXPECT_EQ(b.m->console_output(), "still here\r\n");
    int h = dos.open("C:\\ROOTFS.COM", 0);
    EXPECT_EQ(h, first_free);
    dos.close(h);
}

INSTANTIATE_TEST_SUITE_P(Shell, AbortAtThePrompt, testing::Values(
    PromptAbortCase{"RedirectionIntoANewFile", "", "ECHO x > D:\\NEW.TXT"},
    PromptAbortCase{"AppendingRedirection", "", "ECHO x >> D:\\A.TXT"},
    PromptAbortCase{"PipeFileOnTheVolume", "D:", "DIR | SORT"}),
    [](const testing::TestParamInfo<PromptAbortCase>& info) { return std::string(info.param.name); });

// A COPY aborted in the middle leaves no destination open behind it: the
// prompt removes the half-written file (COPY keeps nothing half-written),
// keeps no handle on it, and the volume stays sound.
TEST(AbortAtThePrompt, ClosesTheDestinationOfACopy) {
    TempDrive work;
    std::string image = build_volume(work, 256 * 1024, [](rfs::Volume& v) {
        v.add_file("A.TXT", rfstest::pattern(100, 1), {rfs::attr_archive, kWhen});
    });
    Booted b(image, Backing::image);
    b.host.put("BIG.BIN", bytes(40 * 1024, 7));
    pcsim::Shell sh(*b.m);
    protect_from_16k(*b.m);
    EXPECT_TRUE(sh.execute("COPY E:\\BIG.BIN D:\\BIG.BIN"));
    ASSERT_FALSE(b.m->critical_error_calls().empty());
    Dos dos(*b.m);
    EXPECT_EQ(dos.find("D:\\*.*", 0), "A.TXT:100 end");
    // No handle of the prompt's is left on it: the next open takes handle 5.
    int h = dos.open("D:\\A.TXT", 0);
    EXPECT_EQ(h, 5);
    dos.close(h);
    auto check = run_rfstool({"check", image});
    EXPECT_EQ(check.status, 0) << check.out;
}

// ---------------------------------------------------------------------------
// A file created over an existing one is empty at once for every view of it:
// a listing, a second open, handles opened before; and what another handle
// writes into it afterwards stays when the creator closes. Each open keeps
// its own end of the file, so a file read while it is appended to ends
// where it ended when it was opened.

struct RecreateCase {
    const char* name;
    const char* drive;  // "D" root volume, "E" host folder
};
void PrintTo(const RecreateCase& c, std::ostream* os) { *os << c.name; }

class Recreated : public testing::TestWithParam<RecreateCase> {};

TEST_P(Recreated, IsEmptyForEveryViewAtOnce) {
    TempDrive work;
    std::string image = build_volume(work, 256 * 1024, [](rfs::Volume& v) {
        v.add_file("A.TXT", rfstest::pattern(300, 1), {rfs::attr_archive, kWhen});
    });
    Booted b(image, Backing::image);
    b.host.put("A.TXT", bytes(300, 1));
    Dos d(*b.m);
    std::string name = std::string(GetParam().drive) + ":\\A.TXT";
    int before = d.open(name, 0);  // opened before the file is made anew
    ASSERT_GE(before, 0);
    int creator = d.create(name);
    ASSERT_GE(creator, 0);
    EXPECT_EQ(d.find(name, 0), "A.TXT:0 end");
    std::string data;
    EXPECT_EQ(d.read(before, 100, data), "read 0");
    int second = d.open(name, 2);
    ASSERT_GE(second, 0);
    EXPECT_EQ(d.seek(second, 2, 0), "at 0");
    EXPECT_EQ(d.write(second, "ten bytes!"), "wrote 10");
    EXPECT_EQ(d.close(creator), "ok");
    EXPECT_EQ(d.close(second), "ok");
    EXPECT_EQ(d.close(before), "ok");
    EXPECT_EQ(d.find(name, 0), "A.TXT:10 end");
    int h = d.open(name, 0);
    EXPECT_EQ(d.read(h, 100, data), "read 10");
    EXPECT_EQ(data, "ten bytes!");
    d.close(h);
    if (std::string(GetParam().drive) == "D") {
        auto check = run_rfstool({"check", image});
        EXPECT_EQ(check.status, 0) << check.out;
    }
}

INSTANTIATE_TEST_SUITE_P(Create, Recreated, testing::Values(RecreateCase{"OnARootVolume", "D"}, RecreateCase{"OnAHostFolder", "E"}),
                         [](const testing::TestParamInfo<RecreateCase>& info) { return std::string(info.param.name); });

// The prompt's redirections over the file a command reads, as people type
// them by mistake: ">" leaves the file empty, ">>" appends one copy.
struct SelfRedirectCase {
    const char* name;
    const char* drive;
    const char* line;  // %s: the file
    size_t size_after;
};
void PrintTo(const SelfRedirectCase& c, std::ostream* os) { *os << c.name; }

class RedirectedOntoItself : public testing::TestWithParam<SelfRedirectCase> {};

TEST_P(RedirectedOntoItself, EndsAsDosLeavesIt) {
    const SelfRedirectCase& c = GetParam();
    std::string text;
    for (int i = 0; i < 30; ++i) text += "line " + std::to_string(99 - i) + "\r\n";
    TempDrive work;
    std::string image = build_volume(work, 256 * 1024, [&](rfs::Volume& v) {
        v.add_file("A.TXT", std::vector<uint8_t>(text.begin(), text.end()), {rfs::attr_archive, kWhen});
    });
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 100'000'000;
    Booted b(image, Backing::image, cfg);
    b.host.put("A.TXT", text);
    fs::copy_file(built_com("SORT"), b.boot.dir() / "SORT.COM");
    pcsim::Shell sh(*b.m);
    char line[64];
    snprintf(line, sizeof line, c.line, (std::string(c.drive) + ":\\A.TXT").c_str(), (std::string(c.drive) + ":\\A.TXT").c_str());
    EXPECT_TRUE(sh.execute(line));
    Dos d(*b.m);
    EXPECT_EQ(d.find(std::string(c.drive) + ":\\A.TXT", 0), "A.TXT:" + std::to_string(c.size_after) + " end");
    if (c.size_after == 2 * text.size()) {
        int h = d.open(std::string(c.drive) + ":\\A.TXT", 0);
        std::string data;
        d.read(h, 4000, data);
        EXPECT_EQ(data, text + text);
        d.close(h);
    }
}

INSTANTIATE_TEST_SUITE_P(Shell, RedirectedOntoItself, testing::Values(
    SelfRedirectCase{"TypeIntoItselfOnARootVolume", "D", "TYPE %s > %s", 0},
    SelfRedirectCase{"TypeIntoItselfOnAHostFolder", "E", "TYPE %s > %s", 0},
    SelfRedirectCase{"SortIntoItselfOnARootVolume", "D", "SORT < %s > %s", 0},
    SelfRedirectCase{"SortIntoItselfOnAHostFolder", "E", "SORT < %s > %s", 0},
    SelfRedirectCase{"TypeAppendedToItselfOnARootVolume", "D", "TYPE %s >> %s", 2 * 30 * 9},
    SelfRedirectCase{"TypeAppendedToItselfOnAHostFolder", "E", "TYPE %s >> %s", 2 * 30 * 9}),
    [](const testing::TestParamInfo<SelfRedirectCase>& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Removing many files from a listed directory keeps the listing: the names
// are not read again after each removal, and the answers stay right.

TEST(RemovalsInAListedDirectory, KeepTheListing) {
    TempDrive work;
    std::string image = build_volume(work, 512 * 1024, [](rfs::Volume& v) {
        v.make_directory("BIG", kWhen);
        for (int i = 0; i < 40; ++i) v.add_file("BIG/F" + std::to_string(i) + ".TXT", rfstest::pattern(10, uint32_t(i)), {rfs::attr_archive, kWhen});
    });
    Booted b(image, Backing::image);
    pcsim::Shell sh(*b.m);
    Dos dos(*b.m);
    EXPECT_EQ(dos.find("D:\\BIG\\F39.TXT", 0), "F39.TXT:10 end");
    auto name_calls = [&] {
        auto& c = b.m->statistics().driver_calls;
        return c.count(4) ? c.at(4) : 0;
    };
    uint64_t before = name_calls();
    sh.execute("DEL D:\\BIG\\F1*.TXT");  // F1, F10..F19: 11 files
    sh.execute("DEL D:\\BIG\\F2?.TXT");  // F2, F20..F29: 11 files
    uint64_t during = name_calls() - before;
    // At most one listing's worth of names for all 22 removals.
    EXPECT_LE(during, 40u);
    std::string want;
    for (int i : {0, 3, 4, 5, 6, 7, 8, 9, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39})
        want += "F" + std::to_string(i) + ".TXT:10 ";
    EXPECT_EQ(dos.find("D:\\BIG\\*.*", 0), want + "end");
    auto check = run_rfstool({"check", image});
    EXPECT_EQ(check.status, 0) << check.out;
}

// ---------------------------------------------------------------------------
// Files past 2 GiB: an absolute seek takes CX:DX unsigned, so a read at
// 3 GiB of a sparse file finds its bytes, on every kind of file.

constexpr uint32_t k3G = 0xC0000000u;

struct FarCase {
    const char* name;
    const char* path;       // what is opened
    bool raw_volume_offset;  // the offset is the file's data in the raw volume
    uint8_t whence;  // 0 from the start, 2 from the end
};
void PrintTo(const FarCase& c, std::ostream* os) { *os << c.name; }

class FarOffsets : public testing::TestWithParam<FarCase> {};

TEST_P(FarOffsets, ReadTheBytesThere) {
    const FarCase& c = GetParam();
    const std::string marker = "three gigabytes in";
    const uint32_t file_size = k3G + 8192;
    TempDrive work;
    uint64_t data_at = 0;
    std::string image = build_volume(work, uint64_t(k3G) + 64 * 1024 * 1024, [&](rfs::Volume& v) {
        v.add_file("SMALL.TXT", rfstest::pattern(100, 1), {rfs::attr_archive, kWhen});
        auto big = v.add_file("BIG.DAT", file_size, nullptr, {rfs::attr_archive, kWhen});
        data_at = (uint64_t(big.entry.block) + 1) * v.block_size();
    });
    {
        auto storage = rfs::FileStorage::open(image, true);
        storage->write(data_at + k3G, marker.data(), marker.size());
    }
    Booted b(image, Backing::image);
    {
        // The same file on the host folder, sparse too.
        std::string host = (b.host.dir() / "BIG.DAT").string();
        auto f = rfs::FileStorage::create(host, file_size);
        f->write(k3G, marker.data(), marker.size());
    }
    Dos dos(*b.m);
    int h = dos.open(c.path, 0);
    ASSERT_GE(h, 0) << c.path;
    uint64_t target = (c.raw_volume_offset ? data_at : 0) + k3G;
    int64_t offset = c.whence == 2 ? int64_t(target) - int64_t(file_size) : int64_t(target);
    EXPECT_EQ(dos.seek(h, c.whence, int32_t(uint32_t(uint64_t(offset)))), "at " + std::to_string(target));
    std::string data;
    EXPECT_EQ(dos.read(h, uint16_t(marker.size()), data), "read " + std::to_string(marker.size()));
    EXPECT_EQ(data, marker);
    dos.close(h);
}

INSTANTIATE_TEST_SUITE_P(Seek, FarOffsets, testing::Values(
    FarCase{"RootVolumeFromTheStart", "D:\\BIG.DAT", false, 0},
    FarCase{"RootVolumeFromTheEnd", "D:\\BIG.DAT", false, 2},
    FarCase{"HostFolderFromTheStart", "E:\\BIG.DAT", false, 0},
    FarCase{"HostFolderFromTheEnd", "E:\\BIG.DAT", false, 2},
    FarCase{"RawVolumeFromTheStart", "DRV:D", true, 0}),
    [](const testing::TestParamInfo<FarCase>& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------
// A program that reads code over a routine it has already run, then runs it
// again, runs the new bytes: whatever the kernel keeps of translated code
// goes with the old ones.

struct CodeCase {
    const char* name;
    const char* path;
};
void PrintTo(const CodeCase& c, std::ostream* os) { *os << c.name; }

class CodeReadOverItself : public testing::TestWithParam<CodeCase> {};

TEST_P(CodeReadOverItself, RunsTheNewBytes) {
    TempDrive work;
    const std::string code = "\xB0\x2A\xC3";  // mov al, 42; ret
    std::string image = build_volume(work, 256 * 1024, [&](rfs::Volume& v) {
        v.add_file("CODE.BIN", std::vector<uint8_t>(code.begin(), code.end()), {rfs::attr_archive, kWhen});
    });
    Booted b(image, Backing::image);
    b.host.put("CODE.BIN", code);
    b.boot.com("PATCH", std::string(R"(
        ; The routine runs many times first, so that its translation is hot.
        mov cx, 1000
    warm:
        call routine
        loop warm
        cmp al, 7
        jne bad
        mov ax, 3D00h
        mov dx, fname
        int 21h
        jc bad
        mov bx, ax
        mov ah, 3Fh
        mov cx, 3
        mov dx, routine
        int 21h
        jc bad
        call routine
        mov ah, 4Ch
        int 21h
    bad:
        mov ax, 4C01h
        int 21h
    routine:
        mov al, 7
        ret
    fname db ')") + GetParam().path + R"(', 0
    )");
    auto r = b.m->run("C:\\PATCH.COM");
    EXPECT_EQ(r.exit_status, 42) << r.error << r.console_output;
}

INSTANTIATE_TEST_SUITE_P(Translations, CodeReadOverItself, testing::Values(
    CodeCase{"FromTheRootVolume", "D:\\CODE.BIN"}, CodeCase{"FromAHostFolder", "E:\\CODE.BIN"}),
    [](const testing::TestParamInfo<CodeCase>& info) { return std::string(info.param.name); });


// ---------------------------------------------------------------------------
// The kernel's caches of a driver drive (names, each entry's info, the free
// space) change how often it asks the driver, never what programs are told:
// the same calls give the same answers with them and without, on a volume
// as rfstool made it and after every kind of change made through the kernel.

// Every entry of a directory with its attributes, size, time and date.
std::string long_listing(pcsim::Machine& m, Dos& d, const std::string& pattern) {
    d.call(0x1A00, 0, 0, 0x400);
    auto r = d.call(0x4E00, 0, 0x16, d.name(pattern));
    std::string out;
    const uint8_t* dta = m.memory() + (uint32_t(Dos::seg) << 4) + 0x400;
    while (!Dos::failed(r)) {
        uint32_t size;
        uint16_t time, date;
        std::memcpy(&size, dta + 0x1A, 4);
        std::memcpy(&time, dta + 0x16, 2);
        std::memcpy(&date, dta + 0x18, 2);
        char b[80];
        snprintf(b, sizeof b, "%s %02X %u %04X %04X; ", reinterpret_cast<const char*>(dta + 0x1E), dta[0x15], size,
                 time, date);
        out += b;
        r = d.call(0x4F00);
    }
    return out + (r.ax == 0x12 ? "end" : Dos::err(r));
}

std::string cache_script(pcsim::Machine& m) {
    Dos d(m);
    std::string out;
    auto step = [&](const std::string& what) { out += what + "\n"; };
    auto space = [&] {
        auto r = d.call(0x3600, 0, 0, 4);
        char b[64];
        snprintf(b, sizeof b, "space %u %u %u %u", r.ax, r.bx, r.cx, r.dx);
        return std::string(b);
    };
    step(long_listing(m, d, "D:\\*.*") + " | " + long_listing(m, d, "D:\\SUB\\*.*") + " | " + space());
    int h = d.create("D:\\NEW.TXT");
    std::string w = d.write(h, bytes(700, 3)), t = d.set_file_time(h, 5 << 11, (2010 - 1980) << 9 | 5 << 5 | 6);
    step(w + " " + t + " " + d.close(h));
    step(long_listing(m, d, "D:\\*.*") + " | " + space());
    std::string r1 = d.rename("D:\\A1.TXT", "D:\\RENAMED.TXT");
    step(r1 + " " + d.rename("D:\\SUB\\S1.TXT", "D:\\SUB\\S9.TXT"));
    std::string a = d.set_attributes("D:\\A2.TXT", 0x21);
    step(a + " " + d.attributes("D:\\A2.TXT"));
    step(long_listing(m, d, "D:\\*.*") + " | " + long_listing(m, d, "D:\\SUB\\*.*"));
    std::string m1 = d.mkdir("D:\\SUB\\INNER");
    step(m1 + " " + d.mkdir("D:\\NEWDIR"));
    h = d.create("D:\\SUB\\INNER\\DEEP.TXT");
    w = d.write(h, "deep");
    step(w + " " + d.close(h));
    std::string d1 = d.remove("D:\\A0.TXT"), d2 = d.remove("D:\\SUB\\S0.TXT");
    step(d1 + " " + d2 + " " + d.remove("D:\\A2.TXT"));
    step(long_listing(m, d, "D:\\*.*") + " | " + long_listing(m, d, "D:\\SUB\\*.*") + " | " +
         long_listing(m, d, "D:\\SUB\\INNER\\*.*") + " | " + space());
    std::string x1 = d.rmdir("D:\\SUB\\INNER"), x2 = d.remove("D:\\SUB\\INNER\\DEEP.TXT");
    std::string x3 = d.rmdir("D:\\SUB\\INNER");
    step(x1 + " " + x2 + " " + x3 + " " + d.rmdir("D:\\NEWDIR"));
    h = d.open("D:\\SUB\\S3.TXT", 2);
    std::string data;
    std::string r = d.read(h, 100, data), s = d.seek(h, 2, 0);
    w = d.write(h, "tail");
    step(r + " " + data.substr(0, 5) + " " + s + " " + w + " " + d.close(h));
    h = d.create("D:\\NEW.TXT");  // over the old one: empty again
    step(d.close(h));
    step(long_listing(m, d, "D:\\*.*") + " | " + long_listing(m, d, "D:\\SUB\\*.*") + " | " + space());
    return out;
}

TEST(DriverDriveCaches, ChangeCallsNotAnswers) {
    std::string seen[2];
    uint64_t calls[2];
    for (int cached = 0; cached < 2; ++cached) {
        TempDrive work;
        std::string image = build_volume(work, 256 * 1024, [](rfs::Volume& v) {
            for (int i = 0; i < 6; ++i)
                v.add_file("A" + std::to_string(i) + ".TXT", rfstest::pattern(100 + 50 * i, uint32_t(i)), {rfs::attr_archive, kWhen});
            v.make_directory("SUB", kWhen, 8);
            for (int i = 0; i < 5; ++i)
                v.add_file("SUB/S" + std::to_string(i) + ".TXT", rfstest::pattern(30, uint32_t(i)), {rfs::attr_archive, kWhen});
        });
        pcsim::MachineConfig cfg;
        cfg.driver_name_cache = cached;
        Booted b(image, Backing::image, cfg);
        uint64_t before = testutil::total(b.m->statistics().driver_calls);
        seen[cached] = cache_script(*b.m);
        calls[cached] = testutil::total(b.m->statistics().driver_calls) - before;
        auto check = run_rfstool({"check", image});
        EXPECT_EQ(check.status, 0) << check.out;
    }
    EXPECT_EQ(seen[1], seen[0]);
    EXPECT_LT(calls[1], calls[0]);
    // The script did change the volume.
    EXPECT_NE(seen[1].find("RENAMED.TXT 20 150"), std::string::npos) << seen[1];
}

}  // namespace
