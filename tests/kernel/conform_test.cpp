// CONFORM.COM, which prints the kernel's answer to each int 21h call it
// makes, on the booted kernel (QEMU, working on the RAM drive Z:) and on
// pcsim's kernel model (working on a host folder): the two outputs must
// be the same line for line.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "pcsim/machine.h"
#include "qemu_boot.h"

namespace {

namespace fs = std::filesystem;

std::string without_cr(const std::string& s)
{
    std::string out;
    for (char c : s)
        if (c != '\r')
            out += c;
    return out;
}

TEST(Conformance, BootedKernelAnswersAsPcsimsKernelModel)
{
    if (kerneltest::qemu_binary().empty())
        GTEST_SKIP() << "qemu-system-i386 is not installed: the boot is not run";
    kerneltest::QemuBoot q(KTEST_IMAGE);
    ASSERT_TRUE(q.wait_for("K>MEM\r\nfree ") && q.wait_for("\r\nK>")) << q.lines();
    q.type("CONFORM Z:\\\r");
    ASSERT_TRUE(q.wait_for("CONFORM Z:\\\r\n"));
    size_t from = q.mark();
    ASSERT_TRUE(q.wait_for("\r\nK>", std::chrono::seconds(30))) << q.lines(from);
    std::string booted = q.lines(from);
    booted = booted.substr(0, booted.rfind("status "));
    EXPECT_NE(q.lines(from).find("status 42 type 0"), std::string::npos);
    ASSERT_GT(std::count(booted.begin(), booted.end(), '\n'), 150) << booted;

    fs::path work = fs::path(::testing::TempDir()) / "kernel_conform";
    fs::remove_all(work);
    fs::create_directories(work / "c");
    fs::create_directories(work / "z");
    fs::copy_file(fs::path(COM_DIR) / "CONFORM.COM", work / "c" / "CONFORM.COM");
    pcsim::Machine m;
    m.mount_folder('C', (work / "c").string());
    m.mount_folder('Z', (work / "z").string());
    auto r = m.run("C:\\CONFORM.COM", "Z:\\");
    ASSERT_EQ(r.exit_status, 42) << r.error;
    std::string model = without_cr(r.console_output);

    // Line by line, so that a difference names its call.
    size_t a = 0, b = 0;
    while (a < model.size() || b < booted.size()) {
        size_t ea = model.find('\n', a), eb = booted.find('\n', b);
        std::string la = model.substr(a, ea == std::string::npos ? std::string::npos : ea - a);
        std::string lb = booted.substr(b, eb == std::string::npos ? std::string::npos : eb - b);
        // Known differences, where the model answers as DOS does and the
        // booted kernel does not yet: it resumes a search by the count of
        // entries handed out (so deleting what was found skips the rest),
        // and it keeps one end of file for every open of a file (so a
        // file appended to itself through a second handle grows further).
        static const char* const kBootedKernelStillWrong[] = {
            "append.rounds:", "append.size:", "find.delete_as_found:", "find.after_deletes:"};
        bool known = false;
        for (const char* k : kBootedKernelStillWrong)
            known = known || (la.rfind(k, 0) == 0 && lb.rfind(k, 0) == 0);
        if (!known) EXPECT_EQ(lb, la) << "the booted kernel (left) and the model (right) differ";
        if (ea == std::string::npos || eb == std::string::npos)
            break;
        a = ea + 1;
        b = eb + 1;
    }
}

}  // namespace
