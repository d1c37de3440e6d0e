// Files on a drive served by the real ROOTFS.COM: the same DOS calls give the
// same answers as on a host folder, a full file gets a short write, and real
// programs run from the root volume and leave it sound.
#include <gtest/gtest.h>

#include <algorithm>

#include <functional>

#include "rootvol.h"

namespace {

using rfstest::run_rfstool;

std::string bytes(size_t n, uint32_t seed) {
    auto p = rfstest::pattern(n, seed);
    return std::string(p.begin(), p.end());
}

// A root volume holding the given host folder's tree (room behind each file).
std::string make_volume(const TempDrive& where, const std::string& size, const std::vector<std::string>& extra = {}) {
    fs::create_directories(where.dir() / "tree");
    std::string image = (where.dir() / "root.img").string();
    std::vector<std::string> args{"format", image, "--size", size, "--from", (where.dir() / "tree").string(),
                                  "--time", "2024-01-01 00:00:00"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto r = run_rfstool(args);
    if (r.status != 0) throw std::runtime_error("rfstool format: " + r.err);
    return image;
}

// A search's names in name order ("./" and "../" first, "end" last): the
// root volume lists a directory in the order of its entries along the
// chain, which is where each new entry found room, not the order the names
// were made in.
std::string by_name(const std::string& found) {
    std::vector<std::string> names;
    size_t at = 0;
    while (at < found.size()) {
        size_t end = found.find(' ', at);
        if (end == std::string::npos) end = found.size();
        names.push_back(found.substr(at, end - at));
        at = end + 1;
    }
    auto first = std::find_if(names.begin(), names.end(), [](const std::string& n) { return n[0] != '.'; });
    auto last = names.empty() || names.back() != "end" ? names.end() : names.end() - 1;
    if (first < last) std::sort(first, last);
    std::string out;
    for (const std::string& n : names) out += (out.empty() ? "" : " ") + n;
    return out;
}

struct Scenario {
    const char* name;
    std::function<std::string(Dos&, const std::string& drive)> run;
    const char* expected;
};

std::string join(std::initializer_list<std::string> steps) {
    std::string out;
    for (auto& s : steps) out += (out.empty() ? "" : ", ") + s;
    return out;
}

const Scenario kScenarios[] = {
    {"a write past a block boundary reads back whole", [](Dos& d, const std::string& at) {
         int h = d.create(at + "F.DAT");
         std::string w = d.write(h, bytes(700, 1)), c = d.close(h), data;
         h = d.open(at + "F.DAT", 0);
         std::string r = d.read(h, 1000, data);
         return join({w, c, r, data == bytes(700, 1) ? "same" : "differs", d.close(h)});
     }, "wrote 700, ok, read 700, same, ok"},
    {"a seek back overwrites in place", [](Dos& d, const std::string& at) {
         int h = d.create(at + "F.DAT");
         std::string w = d.write(h, bytes(1000, 2));
         std::string s = d.seek(h, 0, 600), o = d.write(h, "XXXXXXXXXX"), e = d.seek(h, 2, 0), c = d.close(h);
         std::string want = bytes(1000, 2).replace(600, 10, "XXXXXXXXXX"), data;
         h = d.open(at + "F.DAT", 2);
         std::string r = d.read(h, 2000, data);
         return join({w, s, o, e, c, r, data == want ? "same" : "differs", d.close(h)});
     }, "wrote 1000, at 600, wrote 10, at 1000, ok, read 1000, same, ok"},
    {"a seek past the end grows the file at the next write", [](Dos& d, const std::string& at) {
         int h = d.create(at + "G.DAT");
         std::string w = d.write(h, "0123456789"), s = d.seek(h, 0, 1500), w2 = d.write(h, "tail!");
         std::string e = d.seek(h, 2, 0), c = d.close(h);
         return join({w, s, w2, e, c, d.find(at + "G.DAT", 0)});
     }, "wrote 10, at 1500, wrote 5, at 1505, ok, G.DAT:1505 end"},
    {"rename keeps the data under the new name", [](Dos& d, const std::string& at) {
         int h = d.create(at + "A.TXT");
         std::string w = d.write(h, "abc"), c = d.close(h);
         d.close(d.create(at + "OTHER.TXT"));
         std::string r1 = d.rename(at + "A.TXT", at + "B.TXT"), data;
         int old = d.open(at + "A.TXT", 0);
         h = d.open(at + "B.TXT", 0);
         std::string r = d.read(h, 10, data);
         d.close(h);
         return join({w, c, r1, "old " + std::to_string(old), r, data,
                      d.rename(at + "B.TXT", at + "OTHER.TXT"), d.rename(at + "NONE.TXT", at + "C.TXT")});
     }, "wrote 3, ok, ok, old -2, read 3, abc, error 05, error 02"},
    {"delete removes a file, not a read-only one", [](Dos& d, const std::string& at) {
         d.close(d.create(at + "GONE.TXT"));
         d.close(d.create(at + "KEEP.TXT", 1));
         return join({d.remove(at + "GONE.TXT"), "open " + std::to_string(d.open(at + "GONE.TXT", 0)),
                      d.remove(at + "GONE.TXT"), d.remove(at + "KEEP.TXT"), d.find(at + "*.TXT", 0)});
     }, "ok, open -2, error 02, error 05, KEEP.TXT:0 end"},
    {"make and remove a directory, only when empty", [](Dos& d, const std::string& at) {
         std::string m1 = d.mkdir(at + "SUB"), m2 = d.mkdir(at + "SUB");
         int h = d.create(at + "SUB\\F.TXT");
         std::string w = d.write(h, "in sub"), c = d.close(h);
         return join({m1, m2, w, c, d.rmdir(at + "SUB"), d.remove(at + "SUB\\F.TXT"), d.rmdir(at + "SUB"),
                      d.rmdir(at + "SUB"), "open " + std::to_string(d.open(at + "SUB\\F.TXT", 0))});
     }, "ok, error 05, wrote 6, ok, error 05, ok, ok, error 03, open -3"},
    {"a listing finds names, directories when asked, and wildcards", [](Dos& d, const std::string& at) {
         d.mkdir(at + "L");
         int h = d.create(at + "L\\A.TXT");
         d.write(h, "12345");
         d.close(h);
         d.close(d.create(at + "L\\B.DAT"));
         d.mkdir(at + "L\\C");
         return join({by_name(d.find(at + "L\\*.*", 0x10)), by_name(d.find(at + "L\\*.*", 0)), d.find(at + "L\\?.TXT", 0),
                      d.find(at + "L\\*.XYZ", 0), d.find(at + "NOWHERE\\*.*", 0)});
     }, "./ ../ A.TXT:5 B.DAT:0 C/ end, A.TXT:5 B.DAT:0 end, A.TXT:5 end, end, error 03"},
    {"attributes guard a read-only file", [](Dos& d, const std::string& at) {
         d.close(d.create(at + "R.TXT"));
         std::string s = d.set_attributes(at + "R.TXT", 0x21), a = d.attributes(at + "R.TXT");
         int w = d.open(at + "R.TXT", 1);
         std::string s2 = d.set_attributes(at + "R.TXT", 0x20);
         int w2 = d.open(at + "R.TXT", 1);
         d.close(w2);
         d.mkdir(at + "DIR");
         return join({s, a, "open " + std::to_string(w), s2, w2 >= 0 ? "opened" : "refused",
                      d.attributes(at + "DIR"), d.attributes(at + "NONE")});
     }, "ok, attr 21, open -5, ok, opened, attr 10, error 02"},
    {"create over an existing file empties it; create-new refuses", [](Dos& d, const std::string& at) {
         int h = d.create(at + "E.TXT");
         d.write(h, "something");
         d.close(h);
         int again = d.create(at + "E.TXT", 0, true);
         h = d.create(at + "E.TXT");
         std::string c = d.close(h);
         return join({"new " + std::to_string(again), c, d.find(at + "E.TXT", 0)});
     }, "new -80, ok, E.TXT:0 end"},
    {"a file time set before close is kept", [](Dos& d, const std::string& at) {
         int h = d.create(at + "T.TXT");
         d.write(h, "t");
         const uint16_t time = 4 << 11 | 5 << 5 | 3, date = (2001 - 1980) << 9 | 2 << 5 | 3;
         std::string s = d.set_file_time(h, time, date), c = d.close(h);
         h = d.open(at + "T.TXT", 0);
         std::string g = d.file_time(h);
         d.close(h);
         return join({s, c, g});
     }, "ok, ok, time 20A3 date 2A43"},
    {"the time just set is what the handle answers before the file closes", [](Dos& d, const std::string& at) {
         int h = d.create(at + "NOW.TXT");
         std::string w = d.write(h, "n");
         const uint16_t time = 12 << 11 | 34 << 5 | 28, date = (2001 - 1980) << 9 | 2 << 5 | 3;
         std::string s = d.set_file_time(h, time, date), g = d.file_time(h);
         std::string w2 = d.write(h, "more"), g2 = d.file_time(h), c = d.close(h);
         h = d.open(at + "NOW.TXT", 0);
         std::string g3 = d.file_time(h);
         d.close(h);
         return join({w, s, g, w2, g2, c, g3});
     }, "wrote 1, ok, time 645C date 2A43, wrote 4, time 645C date 2A43, ok, time 645C date 2A43"},
    {"a seek before the start answers the new position and moves no data", [](Dos& d, const std::string& at) {
         int h = d.create(at + "NEG.TXT");
         std::string w = d.write(h, "abcdefgh"), s0 = d.seek(h, 0, 0);
         std::string s1 = d.seek(h, 1, -8), data, r1 = d.read(h, 4, data), w1 = d.write(h, "Z");
         std::string cut = d.write(h, ""), s2 = d.seek(h, 2, -20), r2 = d.read(h, 4, data);
         std::string s3 = d.seek(h, 0, -1), back = d.seek(h, 0, 0), r3 = d.read(h, 20, data);
         return join({w, s0, s1, r1, w1, cut, s2, r2, s3, back, r3, data, d.close(h), d.find(at + "NEG.TXT", 0)});
     }, "wrote 8, at 0, at 4294967288, read 0, wrote 0, wrote 0, at 4294967284, read 0, at 4294967295, at 0, "
        "read 8, abcdefgh, ok, NEG.TXT:8 end"},
    {"hidden and system attributes are kept, searches honour them, a write sets archive again", [](Dos& d, const std::string& at) {
         d.mkdir(at + "HS");
         // Made in name order; the searches are compared in name order.
         d.close(d.create(at + "HS\\H.TXT"));
         d.close(d.create(at + "HS\\MADE.TXT", 0x02));
         d.close(d.create(at + "HS\\PLAIN.TXT"));
         d.close(d.create(at + "HS\\S.TXT"));
         std::string h = d.set_attributes(at + "HS\\H.TXT", 0x02), s = d.set_attributes(at + "HS\\S.TXT", 0x04);
         std::string a = d.attributes(at + "HS\\H.TXT") + " " + d.attributes(at + "HS\\S.TXT") + " " +
                         d.attributes(at + "HS\\MADE.TXT");
         std::string found = by_name(d.find(at + "HS\\*.*", 0)) + " / " + by_name(d.find(at + "HS\\*.*", 0x02)) +
                             " / " + by_name(d.find(at + "HS\\*.*", 0x06));
         std::string dir_bit = d.set_attributes(at + "HS\\PLAIN.TXT", 0x10);
         std::string ren = d.rename(at + "HS\\H.TXT", at + "HS\\H2.TXT");
         std::string after_rename = d.attributes(at + "HS\\H2.TXT");
         std::string del = d.remove(at + "HS\\S.TXT");
         d.close(d.create(at + "HS\\S.TXT"));
         std::string fresh = d.attributes(at + "HS\\S.TXT");
         // The last file made: a driver has room behind it to grow.
         std::string none = d.set_attributes(at + "HS\\S.TXT", 0), cleared = d.attributes(at + "HS\\S.TXT");
         int w = d.open(at + "HS\\S.TXT", 1);
         std::string wrote = d.write(w, "x"), closed = d.close(w), archived = d.attributes(at + "HS\\S.TXT");
         std::string moved = d.rename(at + "HS", at + "HS2"), in_moved = d.attributes(at + "HS2\\H2.TXT");
         return join({h, s, a, found, dir_bit, ren, after_rename, del, fresh, none, cleared, wrote, closed, archived,
                      moved, in_moved});
     }, "ok, ok, attr 02 attr 04 attr 22, PLAIN.TXT:0 end / H.TXT:0 MADE.TXT:0 PLAIN.TXT:0 end / "
        "H.TXT:0 MADE.TXT:0 PLAIN.TXT:0 S.TXT:0 end, error 05, ok, attr 02, ok, attr 20, ok, attr 00, wrote 1, ok, "
        "attr 20, ok, attr 02"},
    {"a current directory names files relative to it", [](Dos& d, const std::string& at) {
         d.mkdir(at + "CD");
         std::string c1 = d.chdir(at + "CD"), w = d.cwd(at[0]);
         d.close(d.create(at.substr(0, 2) + "REL.TXT"));
         std::string c2 = d.chdir(at + "\\"), found = d.find(at + "CD\\*.*", 0);
         return join({c1, w, c2, found, d.rmdir(at + "CD\\..\\CD")});
     }, "ok, \\CD, ok, REL.TXT:0 end, error 05"},
};

void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

class SameOnBothDrives : public testing::TestWithParam<Scenario> {};

TEST_P(SameOnBothDrives, HostFolderAndRootVolume) {
    const Scenario& s = GetParam();
    TempDrive work;
    std::string image = make_volume(work, "256K");
    RootMachine rm(image);
    ASSERT_EQ(rm.install().reason, pcsim::StopReason::resident);
    TempDrive host;
    rm.m.mount_folder('E', host.dir().string());
    Dos dos(rm.m);
    std::string on_driver = s.run(dos, "D:\\");
    std::string on_host = s.run(dos, "E:\\");
    EXPECT_EQ(on_driver, s.expected);
    EXPECT_EQ(on_host, s.expected);
    auto check = run_rfstool({"check", image});
    EXPECT_EQ(check.status, 0) << check.out;
}

std::string scenario_name(const testing::TestParamInfo<Scenario>& info) {
    std::string n;
    bool up = true;
    for (const char* c = info.param.name; *c; ++c) {
        if (*c == ' ' || *c == ',' || *c == ';' || *c == '-') { up = true; continue; }
        n += up ? char(toupper(uint8_t(*c))) : *c;
        up = false;
    }
    return n;
}

INSTANTIATE_TEST_SUITE_P(Files, SameOnBothDrives, testing::ValuesIn(kScenarios), scenario_name);

// A file grows only into the free blocks behind it: the write that passes
// them comes up short and nothing else on the volume moves.
TEST(RootVolume, AFileThatOutgrowsItsRoomGetsAShortWrite) {
    TempDrive work;
    fs::create_directories(work.dir() / "tree");
    work.put("tree/A.TXT", bytes(600, 3));
    work.put("tree/B.TXT", bytes(300, 4));
    std::string image = make_volume(work, "64K", {"--room", "1K"});
    std::string before = work.get("root.img");
    RootMachine rm(image);
    ASSERT_EQ(rm.install().reason, pcsim::StopReason::resident);
    Dos dos(rm.m);
    int h = dos.open("D:\\A.TXT", 2);
    ASSERT_GE(h, 0);
    EXPECT_EQ(dos.seek(h, 2, 0), "at 600");
    // A: entry block 1, data 2..3, room 4..5; B's entry is block 6.
    EXPECT_EQ(dos.write(h, bytes(2000, 5)), "wrote 1448");
    EXPECT_EQ(dos.write(h, "more"), "wrote 0");
    EXPECT_EQ(dos.close(h), "ok");
    std::string after = work.get("root.img");
    ASSERT_EQ(after.size(), before.size());
    for (size_t i = 0; i < after.size(); ++i) {
        bool a_entry_or_data = i >= 512 && i < 6 * 512;
        if (!a_entry_or_data && after[i] != before[i]) {
            ADD_FAILURE() << "byte " << i << " (block " << i / 512 << ") changed";
            break;
        }
    }
    auto check = run_rfstool({"check", image});
    EXPECT_EQ(check.status, 0) << check.out;
    auto got = run_rfstool({"get", image, "A.TXT", "-"});
    EXPECT_EQ(got.out, bytes(600, 3) + bytes(2000, 5).substr(0, 1448));
    EXPECT_EQ(run_rfstool({"get", image, "B.TXT", "-"}).out, bytes(300, 4));
}

// The boot the main job makes: programs load from the root volume, SUMWARD
// records its digests there and then finds them all OK, WRITETST's file and
// a listing of the drive's own work are there, and the volume stays sound.
TEST(RootVolume, RealProgramsRunFromItAndLeaveItSound) {
    TempDrive work;
    fs::create_directories(work.dir() / "tree");
    for (const char* p : {"SUMWARD", "WRITETST", "LISTDIR", "ARGENV"})
        fs::copy_file(built_com(p), work.dir() / "tree" / (std::string(p) + ".COM"));
    work.put("tree/FILELIST.TXT", "ARGENV.COM\r\nLISTDIR.COM\r\n");
    std::string image = make_volume(work, "512K");
    RootMachine rm(image);
    ASSERT_EQ(rm.install().reason, pcsim::StopReason::resident);
    rm.m.set_current_drive('D');
    auto sound = [&](const char* after) {
        auto check = run_rfstool({"check", image});
        EXPECT_EQ(check.status, 0) << after << ": " << check.out;
    };

    auto w = rm.m.run("WRITETST.COM", "HELLO.TXT");
    EXPECT_EQ(w.exit_status, 0) << w.console_output << w.error;
    EXPECT_NE(w.console_output.find("Write OK"), std::string::npos) << w.console_output;
    sound("WRITETST");
    // The same program on a host folder writes the same bytes.
    TempDrive host;
    fs::copy_file(built_com("WRITETST"), host.dir() / "WRITETST.COM");
    rm.m.mount_folder('E', host.dir().string());
    rm.m.set_current_drive('E');
    EXPECT_EQ(rm.m.run("WRITETST.COM", "HELLO.TXT").exit_status, 0);
    rm.m.set_current_drive('D');
    EXPECT_EQ(run_rfstool({"get", image, "HELLO.TXT", "-"}).out, host.get("HELLO.TXT"));

    rm.m.set_input("\r\r");
    auto first = rm.m.run("SUMWARD.COM", "FILELIST.TXT");
    EXPECT_EQ(first.exit_status, 0) << first.console_output;
    EXPECT_NE(first.console_output.find("not yet saved"), std::string::npos) << first.console_output;
    sound("SUMWARD recording");
    auto second = rm.m.run("SUMWARD.COM", "FILELIST.TXT");
    EXPECT_EQ(second.exit_status, 0) << second.console_output;
    EXPECT_EQ(second.console_output.find("not yet saved"), std::string::npos) << second.console_output;
    size_t oks = 0;
    for (size_t at = 0; (at = second.console_output.find("- OK!", at)) != std::string::npos; ++at) ++oks;
    EXPECT_EQ(oks, 2u) << second.console_output;
    sound("SUMWARD checking");
    std::string list = run_rfstool({"get", image, "FILELIST.TXT", "-"}).out;
    EXPECT_NE(list.find("ARGENV.COM "), std::string::npos) << list;

    auto ls = rm.m.run("LISTDIR.COM");
    EXPECT_EQ(ls.exit_status, 0);
    EXPECT_EQ(ls.console_output,
              "ARGENV.COM\r\nFILELIST.TXT\r\nLISTDIR.COM\r\nSUMWARD.COM\r\nWRITETST.COM\r\nHELLO.TXT\r\nentries: 06\r\n");
    sound("LISTDIR");

    // What the programs wrote comes out byte for byte with the whole tree.
    TempDrive out;
    auto got = run_rfstool({"get", "-r", image, "/", (out.dir() / "vol").string()});
    EXPECT_EQ(got.status, 0) << got.err;
    EXPECT_EQ(out.get("vol/HELLO.TXT"), host.get("HELLO.TXT"));
    EXPECT_EQ(out.get("vol/FILELIST.TXT"), list);
}

// The names of a directory, kept by the kernel, spare the driver a walk per
// name tried; with the cache off the answers are the same.
TEST(RootVolume, TheNameCacheChangesCallsNotAnswers) {
    uint64_t calls[2];
    std::string seen[2];
    for (int cached = 0; cached < 2; ++cached) {
        TempDrive work;
        fs::create_directories(work.dir() / "tree");
        for (int i = 0; i < 20; ++i) work.put("tree/F" + std::to_string(i) + ".TXT", std::to_string(i));
        std::string image = make_volume(work, "128K");
        pcsim::MachineConfig cfg;
        cfg.driver_name_cache = cached;
        RootMachine rm(image, cfg);
        ASSERT_EQ(rm.install().reason, pcsim::StopReason::resident);
        Dos dos(rm.m);
        auto name_calls = [&] {
            auto& c = rm.m.statistics().driver_calls;
            return c.count(4) ? c.at(4) : 0;
        };
        uint64_t before = name_calls();
        for (int round = 0; round < 3; ++round) {
            std::string data;
            int h = dos.open("D:\\F19.TXT", 0);
            seen[cached] += dos.read(h, 10, data) + " " + data + "; ";
            dos.close(h);
        }
        calls[cached] = name_calls() - before;
    }
    EXPECT_EQ(seen[0], seen[1]);
    EXPECT_EQ(seen[1], "read 2 19; read 2 19; read 2 19; ");
    EXPECT_LT(calls[1], calls[0]);
}

}  // namespace
