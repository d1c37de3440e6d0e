// pcsim as a bare PC: the firmware's boot from the first hard disk, its data
// area and services, the 16550-style serial port as the console, and the
// rules that end a run.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "boot_sector.h"
#include "uart_probe.h"
#include "pcsim/machine.h"

namespace boottest {
namespace {

pcsim::MachineConfig bare_config(const std::string& image) {
    pcsim::MachineConfig cfg;
    cfg.bare = true;
    cfg.max_instructions = 20'000'000;
    cfg.ata[0][0] = {pcsim::AtaUnitConfig::disk, image};
    return cfg;
}

pcsim::RunResult boot(const std::string& image, const std::string& input = "", pcsim::MachineConfig cfg = {}) {
    pcsim::MachineConfig c = bare_config(image);
    c.max_instructions = cfg.max_instructions ? cfg.max_instructions : c.max_instructions;
    pcsim::Machine m(c);
    m.set_input(input);
    return m.boot();
}

// Opens the port, then sends: DL at entry, int 12h, int 11h, 40:00h, the
// number of hard disks, and AX after an int 21h AH=30h (nothing serves
// int 21h on a bare PC, so AX comes back as it went in).
const char* kFirmwareProbe = R"(
        mov [0600h], dl
        call com_init
        mov si, t_dl
        call com_puts
        mov al, [0600h]
        call com_hex8
        mov si, t_mem
        call com_puts
        int 12h
        call com_hex16
        mov si, t_eq
        call com_puts
        int 11h
        call com_hex16
        mov si, t_com
        call com_puts
        mov ax, [0400h]
        call com_hex16
        mov si, t_disks
        call com_puts
        mov al, [0475h]
        call com_hex8
        mov si, t_dos
        call com_puts
        mov ax, 3000h
        int 21h
        call com_hex16
        mov si, t_end
        call com_puts
        cli
        hlt
t_dl    db "DL=", 0
t_mem   db " int12=", 0
t_eq    db " int11=", 0
t_com   db " com1=", 0
t_disks db " disks=", 0
t_dos   db " int21-30h=", 0
t_end   db 13, 10, 0
)";

TEST(BarePc, firmwareBootsSectorZeroOfDrive80hWithItsDataAreaAndNoKernelModel) {
    ImageDir d;
    pcsim::RunResult r = boot(d.image("probe", kFirmwareProbe));
    EXPECT_EQ(r.reason, pcsim::StopReason::halted) << r.error;
    EXPECT_EQ(r.console_output, "DL=80 int12=0280 int11=0220 com1=03F8 disks=01 int21-30h=3000\r\n");
    EXPECT_GT(r.first_line_at, 0u);
    EXPECT_LE(r.first_line_at, r.instructions);
}

TEST(BarePc, aDiskWithoutABootSignatureIsRefused) {
    ImageDir d;
    pcsim::RunResult r = boot(d.image("unsigned", "cli\nhlt\n", "", false));
    EXPECT_EQ(r.reason, pcsim::StopReason::load_error);
    EXPECT_NE(r.error.find("no boot sector"), std::string::npos) << r.error;
}

TEST(BarePc, theKernelModelsServicesAreRefusedOnABarePc) {
    ImageDir d;
    pcsim::Machine m(bare_config(d.image("probe", kFirmwareProbe)));
    EXPECT_THROW(m.run("C:\\X.COM"), std::logic_error);
    EXPECT_THROW(m.mount_folder('C', d.dir().string()), std::logic_error);
}

TEST(BarePc, serialPortRegistersBehaveAsA16550) {
    ImageDir d;
    pcsim::RunResult r = boot(d.image("uart", kUartProbe));
    EXPECT_EQ(r.reason, pcsim::StopReason::halted) << r.error;
    EXPECT_EQ(r.console_output, kUartAnswer);
}

// Before the port is opened the keys are the keyboard's; once it is, every
// byte goes to the receiver and int 16h sees none of them.
const char* kKeysProbe = R"(
        xor ah, ah
        int 16h                 ; the first key, from the keyboard
        mov ah, 0Eh
        int 10h                 ; shown through the screen only
        call com_init
        mov ah, 01h
        int 16h
        mov al, 'K'
        jnz .seen
        mov al, 'N'
.seen:  call com_putc           ; N: int 16h has no key now
        call com_getc
        call com_putc
        call com_getc
        call com_putc
        mov ah, 0Eh
        mov al, '!'
        int 10h                 ; not in the console's output: the port is
        cli                     ; the console now
        hlt
)";

TEST(BarePc, eachTypedByteReachesTheGuestOnceAndEachCharacterShowsOnce) {
    ImageDir d;
    pcsim::MachineConfig cfg = bare_config(d.image("keys", kKeysProbe));
    pcsim::Machine m(cfg);
    m.set_input("kxy");
    pcsim::RunResult r = m.boot();
    EXPECT_EQ(r.reason, pcsim::StopReason::halted) << r.error;
    EXPECT_EQ(r.console_output, "kNxy");
    EXPECT_EQ(m.screen_output(), "k!");
}

// Waits for a byte on the port forever, or (after one) computes for
// `spacing` instructions between its looks.
std::string waiting_guest(int spacing) {
    return R"(
        call com_init
        mov al, '>'
        call com_putc
.look:  mov cx, )" + std::to_string(spacing) + R"(
.busy:  loop .busy
        mov dx, 3FDh
        in al, dx
        test al, 01h
        jz .look
        mov dx, 3F8h
        in al, dx
        call com_putc
        jmp .look
)";
}

struct EndCase {
    const char* name;
    std::string source;
    std::string input;
    pcsim::StopReason reason;
    std::string output;
};
void PrintTo(const EndCase& c, std::ostream* os) { *os << c.name; }

class BarePcEnds : public ::testing::TestWithParam<EndCase> {};

TEST_P(BarePcEnds, endsOnlyForItsReason) {
    const EndCase& c = GetParam();
    ImageDir d;
    pcsim::MachineConfig cfg = bare_config(d.image("ends", c.source));
    cfg.max_instructions = 5'000'000;
    pcsim::Machine m(cfg);
    m.set_input(c.input);
    pcsim::RunResult r = m.boot();
    EXPECT_EQ(r.reason, c.reason) << r.error;
    EXPECT_EQ(r.console_output, c.output);
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, BarePcEnds,
    ::testing::Values(
        EndCase{"haltWithInterruptsDisabled", "call com_init\nmov al, 'h'\ncall com_putc\ncli\nhlt\n", "",
                pcsim::StopReason::halted, "h"},
        // A halt that an interrupt could end goes on (the clock moves to
        // the next tick), until the limit.
        EndCase{"haltWithInterruptsEnabledWaitsForTheLimit", "sti\n.l: hlt\njmp .l\n", "",
                pcsim::StopReason::instruction_limit, ""},
        EndCase{"inputUsedUpWhileTheGuestKeepsLooking", waiting_guest(1), "ab",
                pcsim::StopReason::input_exhausted, ">ab"},
        // Looks far apart are work, not waiting: the limit ends it.
        EndCase{"inputUsedUpButTheGuestLooksOnlyNowAndThen", waiting_guest(3000), "ab",
                pcsim::StopReason::instruction_limit, ">ab"},
        EndCase{"loopingWithoutLookingForInput", "call com_init\n.l: jmp .l\n", "",
                pcsim::StopReason::instruction_limit, ""},
        EndCase{"int16hWaitingWithNoKeyLeft", "xor ah, ah\nint 16h\nmov ah, 0Eh\nint 10h\nxor ah, ah\nint 16h\n",
                "q", pcsim::StopReason::input_exhausted, "q"}),
    [](const ::testing::TestParamInfo<EndCase>& info) { return std::string(info.param.name); });

// int 19h reads the boot sector again and enters it; the second time round
// the sector knows (a mark it left in memory) and stops.
TEST(BarePc, int19hBootsTheDiskAgain) {
    ImageDir d;
    pcsim::RunResult r = boot(d.image("again", R"(
        call com_init
        mov al, [0600h]
        add al, '1'
        call com_putc
        cmp byte [0600h], 0
        jne .stop
        inc byte [0600h]
        int 19h
.stop:  cli
        hlt
)"));
    EXPECT_EQ(r.reason, pcsim::StopReason::halted) << r.error;
    EXPECT_EQ(r.console_output, "12");
}

}  // namespace
}  // namespace boottest
