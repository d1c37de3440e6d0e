// Prints the booted kernel's figures: the size of its file and of its
// memory (code, data, stacks, RAM drive), the paragraphs AH=48h BX=FFFFh
// offers at the test image's prompt, and wall times on QEMU from the start
// of the machine to the first program's first line and to the prompt, the
// median of a few boots. With a command interpreter in the tree, the time
// to its prompt behind hd.img's boot script, and the memory free at it.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "qemu_boot.h"

using namespace std::chrono;
using kerneltest::QemuBoot;

namespace {
double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

long map_symbol(const char* name)
{
    std::ifstream in(KERNEL_MAP);
    std::string line;
    while (std::getline(in, line)) {
        std::smatch m;
        if (std::regex_search(line, m, std::regex("0x([0-9a-f]+) +" + std::string(name) + "( = |$)")))
            return std::stol(m[1], nullptr, 16);
    }
    return -1;
}
}  // namespace

int main()
{
    std::ifstream k(KERNEL_BIN, std::ios::binary | std::ios::ate);
    printf("kernel file            %ld bytes\n", long(k.tellg()));
    printf("kernel in memory       %ld bytes (code and data, tables, stacks), RAM drive 16384 bytes behind it\n",
           map_symbol("__kernel_end"));
    if (kerneltest::qemu_binary().empty()) {
        puts("qemu-system-i386 is not installed: no boot figures");
        return 0;
    }
    std::vector<double> first, prompt;
    unsigned free_paragraphs = 0;
    for (int i = 0; i < 5; ++i) {
        auto start = steady_clock::now();
        QemuBoot q(KTEST_IMAGE);
        if (!q.wait_for("KTEST started"))
            return puts("the test image did not start"), 1;
        first.push_back(duration<double>(steady_clock::now() - start).count());
        if (!q.wait_for("K>MEM\r\nfree ") || !q.wait_for("\r\nK>"))
            return puts("the test image's script did not end"), 1;
        prompt.push_back(duration<double>(steady_clock::now() - start).count());
        sscanf(q.transcript().c_str() + q.transcript().rfind("free "), "free %u", &free_paragraphs);
    }
    printf("free at KTEST's prompt %u paragraphs = %u bytes = %.1f KiB (KTEST resident)\n", free_paragraphs,
           free_paragraphs * 16, free_paragraphs / 64.0);
    printf("QEMU: first program    %.2f s (median of 5)\n", median(first));
    printf("QEMU: KTEST's prompt   %.2f s behind its script (SUMWARD, ARGENV, WILDTEST, SORT)\n", median(prompt));

    {
        // The kernel's stacks after a busy run: bad calls, a resident int 13h
        // hook calling int 21h inside the kernel's disk reads, every service
        // CONFORM tries, a redirected SORT.
        QemuBoot q(KTEST_IMAGE);
        q.wait_for("K>MEM\r\nfree ") && q.wait_for("\r\nK>");
        for (const char* line : {"BADPROG", "HOOK13", "SUMWARD FILELIST.TXT", "CONFORM Z:\\", "INTO FILELIST.TXT SORT"}) {
            q.type(std::string(line) + "\r");
            q.wait_for("\r\nK>", seconds(30));
        }
        q.type("STACKS " + std::to_string(map_symbol("kernel_stacks")) + " 2048 3\r");
        q.wait_for("\r\nK>");
        std::string t = q.lines();
        size_t at = t.rfind("STACKS ");
        printf("kernel stacks (2048 bytes each) after a busy run on QEMU:\n%s", t.substr(t.find('\n', at) + 1, t.rfind("K>") - t.find('\n', at) - 1).c_str());
    }

    std::vector<double> shell;
    for (int i = 0; i < 3; ++i) {
        auto start = steady_clock::now();
        QemuBoot q(HD_IMAGE);
        if (!q.wait_for("Type something:", seconds(10)))
            break;
        q.type("x\r");
        if (!q.wait_for("C:\\>", seconds(10)))
            break;
        shell.push_back(duration<double>(steady_clock::now() - start).count());
    }
    if (shell.empty()) {
        puts("hd.img: no command interpreter prompt (SHELL.COM absent)");
        return 0;
    }
    printf("QEMU: hd.img's prompt  %.2f s behind the boot script\n", median(shell));

    // What the command interpreter's own AH=48h BX=FFFFh would answer at its
    // prompt: KTEST, started from it, adds its own two blocks back.
    std::string image = "/tmp/kernel_boot_bench.img";
    std::string command = std::string(MKBOOTIMG) + " --boot " + BOOT_SECTOR + " --kernel " + KERNEL_BIN +
                          " --first 'C:\\SHELL.COM /P' -o " + image + " " + COM_DIR + "/SHELL.COM " + COM_DIR +
                          "/KTEST.COM";
    if (system(command.c_str()) != 0)
        return puts("mkbootimg failed"), 1;
    QemuBoot q(image);
    unsigned parent = 0;
    if (q.wait_for("C:\\>")) {
        q.type("KTEST\r");
        if (q.wait_for("K>")) {
            q.type("PARENTMEM\r");
            if (q.wait_for("free for the parent "))
                q.wait_for("\r\n"), sscanf(q.transcript().c_str() + q.transcript().rfind("parent ") + 7, "%u", &parent);
        }
    }
    remove(image.c_str());
    printf("free at SHELL's prompt %u paragraphs = %u bytes = %.1f KiB\n", parent, parent * 16, parent / 64.0);
    return 0;
}
