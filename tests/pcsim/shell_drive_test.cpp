// The prompt on a drive served by the real ROOTFS.COM: DIR lists what
// rfstool ls lists, and COPY both ways between a host folder and the root
// volume keeps every byte.
#include <gtest/gtest.h>

#include <regex>

#include "pcsim/shell.h"
#include "rootvol.h"

namespace {

using rfstest::run_rfstool;

std::string pattern_bytes(size_t n, uint32_t seed) {
    auto p = rfstest::pattern(n, seed);
    return std::string(p.begin(), p.end());
}

// "NAME.EXT size" (or "NAME <DIR>") a line, from DIR's listing...
std::string dir_entries(const std::string& listing) {
    std::string out;
    std::regex line("([^ \\r\\n.]+) +([A-Z0-9]{0,3}) +([0-9,]+|<DIR>) +[0-9]{2}-[0-9]{2}-[0-9]{2}");
    for (std::sregex_iterator it(listing.begin(), listing.end(), line), end; it != end; ++it) {
        std::string name = (*it)[1].str() + ((*it)[2].length() ? "." + (*it)[2].str() : "");
        std::string size = (*it)[3].str();
        size.erase(std::remove(size.begin(), size.end(), ','), size.end());
        out += name + " " + (size == "<DIR>" ? "<DIR>" : size) + "\n";
    }
    return out;
}

// ...and from rfstool ls -l (ordinal, attributes, size, date, time, block, name).
std::string ls_entries(const std::string& ls) {
    std::string out;
    std::istringstream in(ls);
    for (std::string l; std::getline(in, l);) {
        std::istringstream w(l);
        std::string ordinal, attributes, size, date, time, block, name;
        if (!(w >> ordinal >> attributes >> size >> date >> time >> block >> name)) continue;
        out += name + " " + (attributes.find('D') != std::string::npos ? "<DIR>" : size) + "\n";
    }
    return out;
}

TEST(PromptOnRootVolume, DirAgreesWithRfstoolAndCopyKeepsBytes) {
    TempDrive where;
    fs::create_directories(where.dir() / "tree" / "SUB");
    where.put("tree/A.TXT", "alpha\r\n");
    where.put("tree/B.DAT", pattern_bytes(3000, 1));
    where.put("tree/SUB/C.TXT", "inner\r\n");
    std::string image = (where.dir() / "root.img").string();
    auto made = run_rfstool({"format", image, "--size", "256K", "--from", (where.dir() / "tree").string(), "--room", "8K"});
    ASSERT_EQ(made.status, 0) << made.err;
    RootMachine rm(image);
    auto installed = rm.install();
    ASSERT_TRUE(installed.ok()) << installed.error << installed.console_output;
    std::string host_bytes = pattern_bytes(5000, 2);
    rm.boot.put("HOST.BIN", host_bytes);
    pcsim::Shell sh(rm.m);

    rm.m.clear_console_output();
    sh.execute("DIR D:\\");
    std::string listing = rm.m.console_output();
    EXPECT_NE(listing.find(" Directory of D:\\\r\n"), std::string::npos) << listing;
    EXPECT_NE(listing.find(" bytes free\r\n"), std::string::npos) << listing;
    EXPECT_EQ(dir_entries(listing), ls_entries(run_rfstool({"ls", "-l", image, "/"}).out)) << listing;

    rm.m.clear_console_output();
    sh.execute("COPY C:\\HOST.BIN D:\\");
    sh.execute("COPY D:\\B.DAT C:\\B2.DAT");
    sh.execute("COPY D:\\SUB\\*.TXT C:\\");
    sh.execute("TYPE D:\\SUB\\C.TXT");
    EXPECT_EQ(rm.m.console_output(),
              "        1 file(s) copied\r\n        1 file(s) copied\r\n"
              "D:\\SUB\\C.TXT\r\n        1 file(s) copied\r\ninner\r\n");
    EXPECT_EQ(run_rfstool({"get", image, "HOST.BIN", "-"}).out, host_bytes);
    EXPECT_EQ(rm.boot.get("B2.DAT"), pattern_bytes(3000, 1));
    EXPECT_EQ(rm.boot.get("C.TXT"), "inner\r\n");

    rm.m.clear_console_output();
    sh.execute("DIR D:\\");
    EXPECT_EQ(dir_entries(rm.m.console_output()), ls_entries(run_rfstool({"ls", "-l", image, "/"}).out));
    EXPECT_NE(dir_entries(rm.m.console_output()).find("HOST.BIN 5000\n"), std::string::npos);
    auto check = run_rfstool({"check", image});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

// Redirection, pipes and FOR with the root volume as the current drive: the
// files are written through the driver, the pipes' temporary files are
// made and removed there, and the volume checks sound afterwards.
TEST(PromptOnRootVolume, RedirectionPipesAndFor) {
    TempDrive where;
    fs::create_directories(where.dir() / "tree");
    where.put("tree/A.TXT", "alpha\r\nbeta\r\ngamma\r\n");
    where.put("tree/B.TXT", "second\r\n");
    std::string image = (where.dir() / "root.img").string();
    auto made = run_rfstool({"format", image, "--size", "256K", "--from", (where.dir() / "tree").string(), "--room", "8K"});
    ASSERT_EQ(made.status, 0) << made.err;
    RootMachine rm(image);
    for (const char* p : {"FIND", "SORT", "MORE"}) fs::copy_file(built_com(p), rm.boot.dir() / (std::string(p) + ".COM"));
    rm.m.set_environment({"PATH=C:\\"});
    auto installed = rm.install();
    ASSERT_TRUE(installed.ok()) << installed.error << installed.console_output;
    std::string before = ls_entries(run_rfstool({"ls", "-l", image, "/"}).out);
    pcsim::Shell sh(rm.m);

    rm.m.clear_console_output();
    for (const char* line : {"D:", "TYPE A.TXT | SORT /R > OUT.TXT", "ECHO appended>>OUT.TXT", "TYPE OUT.TXT",
                             "FIND \"a\" < A.TXT | FIND /V \"beta\"", "TYPE B.TXT | MORE", "SORT < NOPE.TXT",
                             "ECHO OFF", "FOR %F IN (*.TXT) DO FIND /C \"e\" %F", "ECHO ON"})
        sh.execute(line);
    EXPECT_EQ(rm.m.console_output(),
              "gamma\r\nbeta\r\nalpha\r\nappended\r\n"
              "alpha\r\ngamma\r\n"
              "second\r\n"
              "File not found\r\n"
              "\r\n---------- A.TXT: 1\r\n\r\n---------- B.TXT: 1\r\n\r\n---------- OUT.TXT: 2\r\n");
    EXPECT_EQ(run_rfstool({"get", image, "OUT.TXT", "-"}).out, "gamma\r\nbeta\r\nalpha\r\nappended\r\n");
    EXPECT_EQ(ls_entries(run_rfstool({"ls", "-l", image, "/"}).out), before + "OUT.TXT 30\n");
    auto check = run_rfstool({"check", image});
    EXPECT_EQ(check.status, 0) << check.out << check.err;
}

}  // namespace
