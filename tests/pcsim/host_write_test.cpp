// What the host writes into emulated memory over code that has run (the
// kernel's reads into a program's buffer, the frames of interrupts, the
// firmware's disk reads) is what runs next: the engine's old translation of
// those bytes is dropped.
#include <gtest/gtest.h>

#include <string>

#include "asm.h"
#include "devices/pic.h"
#include "pcsim/machine.h"

using pcsim::Machine;
using pcsim::MachineConfig;
using pcsim::StopReason;

namespace {

// The routine returns AL = 7 until its first bytes are replaced: either by
// B0 2A C3 (mov al, 42; ret) or by an interrupt frame whose return offset,
// 04EBh, reads as EB 04 (jmp short +4), which skips the rest of the frame
// to the mov al, 42 behind it. `setup` runs after the routine is hot, then
// `trigger` at offset 04E9h (two bytes: an interrupt taken there returns
// to 04EBh), then the routine runs once more and its AL is the exit status.
struct HostWriteCase {
    const char* name;
    const char* setup;
    const char* trigger;
    std::string input;
    bool redirect_stdin = false;
    bool raiser = false;    // port E0h raises IRQ 14
    bool disk = false;      // sector 0 of disk 80h holds B0 2A C3 at byte 256
};
void PrintTo(const HostWriteCase& c, std::ostream* os) { *os << c.name; }

const char* const kProgram = R"(
    mov cx, 1000
warm:
    call routine
    cmp al, 7
    jne bad
    loop warm
    mov [saved_sp], sp
    push cs
    pop es
%s
    jmp trigger
    times 3E9h - ($ - $$) nop
trigger:
%s
after:
    cli
    mov sp, [saved_sp]
    sti
    call routine
    mov ah, 4Ch
    int 21h
bad:
    mov ax, 4C01h
    int 21h
handler:
    iret
irq_handler:
    mov al, 20h
    out 0A0h, al
    out 20h, al
    iret
saved_sp dw 0
packet:
    db 10h, 0, 1, 0
    dw 0FF00h, 0
    dd 0, 0
    align 16
    times 16 db 0
routine:
    mov al, 7
    ret
    times 3 nop
    mov al, 42
    ret
    times 16 nop
)";

class HostWrite : public testing::TestWithParam<HostWriteCase> {};

TEST_P(HostWrite, OverCodeThatRanRunsTheNewBytes) {
    const HostWriteCase& c = GetParam();
    TempDrive drive;
    char source[4096];
    std::snprintf(source, sizeof source, kProgram, c.setup, c.trigger);
    drive.com("OVER", source);
    MachineConfig cfg;
    cfg.max_instructions = 20'000'000;
    cfg.firmware_stack = 0;  // only the frames themselves below the stack
    cfg.redirect_stdin = c.redirect_stdin;
    if (c.disk) {
        std::string sector(512 * 64, '\0');
        sector.replace(256, 3, "\xB0\x2A\xC3");
        drive.put("hd.img", sector);
        cfg.ata[0][0] = {pcsim::AtaUnitConfig::disk, (drive.dir() / "hd.img").string()};
    }
    Machine m(cfg);
    m.mount_folder('C', drive.dir().string());
    struct Raiser : pcsim::PortDevice {
        pcsim::PicPair* pic = nullptr;
        bool handles(uint16_t p) const override { return p == 0xE0; }
        uint16_t in(uint16_t, int) override { return 0; }
        void out(uint16_t, uint16_t, int) override { pic->set_irq(14, true); }
    } raiser;
    if (c.raiser) {
        raiser.pic = &m.pic();
        m.add_port_device(&raiser);
    }
    m.set_input(c.input);
    auto r = m.run("C:\\OVER.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 42);
}

const char* const kReadThreeBytes = "mov ah, 3Fh\nxor bx, bx\nmov cx, 3\nmov dx, routine";

INSTANTIATE_TEST_SUITE_P(
    Kernel, HostWrite,
    testing::Values(HostWriteCase{"ReadOfRedirectedStandardInput", kReadThreeBytes, "int 21h", "\xB0\x2A\xC3", true},
                    HostWriteCase{"ReadOfTheConsole", kReadThreeBytes, "int 21h", "\xB0\x2A\xC3\r"},
                    HostWriteCase{"BufferedConsoleInput", "mov byte [routine - 2], 8\nmov dx, routine - 2\nmov ah, 0Ah",
                                  "int 21h", "\xB0\x2A\xC3\r"}),
    [](const testing::TestParamInfo<HostWriteCase>& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(
    InterruptFrame, HostWrite,
    testing::Values(
        HostWriteCase{"OfTheProgramsOwnHandler",
                      "xor ax, ax\nmov es, ax\nmov word [es:60h*4], handler\nmov [es:60h*4+2], cs\n"
                      "cli\nmov sp, routine + 6",
                      "int 60h", ""},
        HostWriteCase{"OfAServiceServedByTheKernel", "mov ah, 30h\ncli\nmov sp, routine + 6", "int 21h", ""},
        HostWriteCase{"OfAHardwareInterrupt",
                      "xor ax, ax\nmov es, ax\nmov word [es:76h*4], irq_handler\nmov [es:76h*4+2], cs\n"
                      "cli\nmov sp, routine + 6\nout 0E0h, al",
                      "sti\nnop", "", false, true}),
    [](const testing::TestParamInfo<HostWriteCase>& info) { return std::string(info.param.name); });

// A disk read into a buffer that passes the end of its segment: the bytes
// past it land at offset 0 of the segment, where the routine is.
INSTANTIATE_TEST_SUITE_P(
    Firmware, HostWrite,
    testing::Values(HostWriteCase{"DiskReadWrappingOverCode",
                                  "mov ax, cs\nmov bx, routine\nshr bx, 4\nadd ax, bx\nmov [packet + 6], ax\n"
                                  "mov si, packet\nmov dl, 80h\nmov ah, 42h",
                                  "int 13h", "", false, false, true}),
    [](const testing::TestParamInfo<HostWriteCase>& info) { return std::string(info.param.name); });

}  // namespace
