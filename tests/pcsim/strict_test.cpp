// A machine as demanding as a real one: registers entered with undefined
// upper halves, the 64 KiB window of a real-mode segment, and firmware that
// uses the caller's stack. Each check is shown to catch the fault it is for
// and to let correct code through.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>

#include "asm.h"
#include "cli.h"
#include "devices/pic.h"
#include "pcsim/machine.h"

using pcsim::Machine;
using pcsim::MachineConfig;
using pcsim::StopReason;

namespace {

MachineConfig config(bool dirty, bool strict, uint16_t firmware_stack = pcsim::kTypicalFirmwareStack) {
    MachineConfig c;
    c.max_instructions = 20'000'000;
    c.dirty_upper_halves = dirty;
    c.strict_segments = strict;
    c.firmware_stack = firmware_stack;
    return c;
}

std::string hex4(unsigned v) {
    char text[8];
    std::snprintf(text, sizeof text, "%04X", v & 0xFFFF);
    return text;
}

// Assembled code as bytes (org 100h), to be loaded anywhere at offset 100h.
std::vector<uint8_t> assemble(const TempDrive& drive, const std::string& source) {
    drive.com("CODE", source);
    std::ifstream f(drive.dir() / "CODE.COM", std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// --- upper halves ------------------------------------------------------------------

TEST(DirtyUpperHalves, AProgramStartsWithThemAndOnlyWithTheOption) {
    TempDrive drive;
    drive.com("HALVES", R"(
        saved equ 200h
        mov [saved], eax
        mov [saved+4], ebx
        mov [saved+8], ecx
        mov [saved+12], edx
        mov [saved+16], esi
        mov [saved+20], edi
        mov [saved+24], ebp
        mov [saved+28], esp
        mov ax, 4C00h
        int 21h
    )");
    for (bool dirty : {false, true}) {
        Machine m(config(dirty, false));
        m.mount_folder('C', drive.dir().string());
        auto r = m.run("C:\\HALVES.COM");
        ASSERT_EQ(r.reason, StopReason::exited) << r.error;
        const uint16_t want[8] = {0xA0A0, 0xB0B0, 0xC0C0, 0xD0D0, 0x5150, 0xD1D1, 0xB9B9, 0xE5E5};
        for (int i = 0; i < 8; ++i)
            EXPECT_EQ(m.read16(r.psp, uint16_t(0x200 + 4 * i + 2)), dirty ? want[i] : 0) << "register " << i;
    }
}

struct Callee {
    const char* name;
    const char* code;
    const char* error;  // empty: the call returns
};
void PrintTo(const Callee& c, std::ostream* os) { *os << c.name; }
class FarCallee : public ::testing::TestWithParam<Callee> {};

TEST_P(FarCallee, MustGiveTheUpperHalvesBack) {
    TempDrive drive;
    auto code = assemble(drive, GetParam().code);
    for (bool dirty : {false, true}) {
        Machine m(config(dirty, false));
        m.load_code(0x2000, 0x100, code);
        Machine::Regs in;
        in.ax = 0x1111;
        in.bx = 0x2222;
        std::string error;
        try {
            Machine::Regs out = m.far_call(0x2000, 0x100, in);
            EXPECT_EQ(out.ax, 0x1112) << "the callee's result";
        } catch (const std::runtime_error& e) {
            error = e.what();
        }
        if (!dirty || !*GetParam().error) {
            EXPECT_EQ(error, "") << (dirty ? "a correct callee" : "without the option");
        } else {
            EXPECT_NE(error.find(GetParam().error), std::string::npos) << error;
            EXPECT_NE(error.find("CPU error at "), std::string::npos) << error;
        }
    }
}

const Callee kCallees[] = {
    {"sixteenBitCode", "inc ax\nretf", ""},
    {"savesAndRestoresThirtyTwoBits", "push ebx\nmovzx ebx, bx\npop ebx\ninc ax\nretf", ""},
    {"zeroExtendsBx", "movzx ebx, bx\ninc ax\nretf", "upper half of EBX not kept by the far call to 2000:0100 (went in B0B0h, came back 0000h)"},
    {"zeroExtendsEsp", "movzx esp, sp\ninc ax\nretf", "upper half of ESP not kept"},
    {"swapsEaxAndEcx", "xchg eax, ecx\nmov ax, cx\ninc ax\nretf", "upper half of EAX not kept"},
    // A 32-bit address built from the caller's ESP: the stub's address is named.
    {"addressFromTheCallersEsp", "mov ax, [esp]\nmov ax, 1112h\nretf", "CPU error at 2000:0100"},
};
INSTANTIATE_TEST_SUITE_P(Callees, FarCallee, ::testing::ValuesIn(kCallees),
                         [](const auto& info) { return std::string(info.param.name); });

// A program takes IRQ 15 (latched before it starts) into its own handler
// while its EAX holds 12345678h, then checks EAX; `clobber` is an
// instruction of the handler.
std::string irq_program(const std::string& clobber) {
    return R"(
        mov ax, 2577h
        mov dx, handler
        int 21h
        mov esp, 0FFF0h
        in al, 0A1h
        and al, 7Fh
        out 0A1h, al
        mov eax, 12345678h
        sti
    waiting:
        cmp byte [flag], 0
        je waiting
        cli
        cmp eax, 12345678h
        jne wrong
        mov ax, 4C00h
        int 21h
    wrong:
        mov ax, 4C01h
        int 21h
    handler:
        push ax
        mov byte [cs:flag], 1
        mov al, 20h
        out 0A0h, al
        out 20h, al
        pop ax
        )" + clobber + R"(
        iret
    flag: db 0
    )";
}

struct Handler {
    const char* name;
    const char* clobber;
    const char* error;
};
void PrintTo(const Handler& c, std::ostream* os) { *os << c.name; }
class InterruptHandler : public ::testing::TestWithParam<Handler> {};

TEST_P(InterruptHandler, FindsDirtyHalvesAndMustKeepThem) {
    TempDrive drive;
    drive.com("IRQ", irq_program(GetParam().clobber));
    for (bool dirty : {false, true}) {
        Machine m(config(dirty, false));
        m.mount_folder('C', drive.dir().string());
        m.pic().set_irq(15, true);
        auto r = m.run("C:\\IRQ.COM");
        if (!dirty || !*GetParam().error) {
            EXPECT_EQ(r.reason, StopReason::exited) << r.error;
            EXPECT_EQ(r.exit_status, 0) << "the interrupted code has its own EAX back";
            EXPECT_EQ(m.statistics().irqs_delivered, 1u);
        } else {
            EXPECT_EQ(r.reason, StopReason::cpu_error);
            EXPECT_NE(r.error.find(GetParam().error), std::string::npos) << r.error;
        }
    }
}

const Handler kHandlers[] = {
    {"keepsEverything", "", ""},
    {"keepsThirtyTwoBitsItUses", "push ecx\nmov ecx, 1\npop ecx", ""},
    {"zeroExtendsCx", "movzx ecx, cx", "upper half of ECX not kept by the handler of interrupt 77h"},
};
INSTANTIATE_TEST_SUITE_P(Handlers, InterruptHandler, ::testing::ValuesIn(kHandlers),
                         [](const auto& info) { return std::string(info.param.name); });

// --- segment limits ------------------------------------------------------------

struct Access {
    const char* name;
    const char* code;  // the access comes right after a 6-byte "mov ebx, imm32" at 0100h
    bool faults;
};
void PrintTo(const Access& c, std::ostream* os) { *os << c.name; }
class SegmentLimit : public ::testing::TestWithParam<Access> {};

TEST_P(SegmentLimit, AnAccessPastTheWindowIsACpuErrorNamingCsIpAndTheAddress) {
    TempDrive drive;
    drive.com("ACCESS", std::string(GetParam().code) + "\nmov ax, 4C00h\nint 21h\n");
    for (bool strict : {false, true}) {
        Machine m(config(false, strict));
        m.mount_folder('C', drive.dir().string());
        auto r = m.run("C:\\ACCESS.COM");
        if (!strict || !GetParam().faults) {
            EXPECT_EQ(r.reason, StopReason::exited) << r.error;
            continue;
        }
        EXPECT_EQ(r.reason, StopReason::cpu_error);
        EXPECT_NE(r.error.find(":0106: segment limit"), std::string::npos) << r.error;
        EXPECT_NE(r.error.find("outside the 64 KiB window of every segment"), std::string::npos) << r.error;
    }
}

const Access kAccesses[] = {
    {"wordAtFFFEh", "mov ebx, 0FFFEh\nmov ax, [bx]", false},
    {"wordAtFFFFh", "mov ebx, 0FFFFh\nmov ax, [bx]", true},
    {"byteAtOffset10000h", "mov ebx, 10000h\nmov al, [ebx]", true},
    {"dwordWriteAtFFFDh", "mov ebx, 0FFFDh\nmov [ebx], eax", true},
    {"otherSegmentThroughEs", "mov ebx, 0B800h\nmov es, bx\nmov ax, [es:0FFFEh]", false},
    {"stackWrapsAsA16BitStack", "mov ebx, 0\nmov sp, bx\npush ax\npop ax", false},
};
INSTANTIATE_TEST_SUITE_P(Accesses, SegmentLimit, ::testing::ValuesIn(kAccesses),
                         [](const auto& info) { return std::string(info.param.name); });

// Far returns are checked like every other access, and each form comes
// back where its frame says (the engine's own RETF goes astray once memory
// accesses are watched). A program far-calls a routine that adds 1 to AX
// and ends with 0 when AX and SP come back right.
struct FarReturn {
    const char* name;
    const char* call;     // pushes what the return drops, then calls [near16] or [far32]
    const char* routine;  // ends in the far return
};
void PrintTo(const FarReturn& c, std::ostream* os) { *os << c.name; }
class StrictFarReturn : public ::testing::TestWithParam<FarReturn> {};

TEST_P(StrictFarReturn, ComesBackToTheCallerWithItsStack) {
    TempDrive drive;
    drive.com("FARRET", std::string(R"(
        mov [far16+2], cs
        mov [far32+4], cs
        mov ax, 1111h
        mov si, sp
    )") + GetParam().call + R"(
        cmp sp, si
        jne bad
        cmp ax, 1112h
        jne bad
        mov ax, 4C00h
        int 21h
    bad:
        mov ax, 4C01h
        int 21h
    routine:
    )" + GetParam().routine + R"(
    far16: dw routine, 0
    far32: dd routine
        dw 0
    )");
    for (bool strict : {false, true}) {
        Machine m(config(false, strict));
        m.mount_folder('C', drive.dir().string());
        auto r = m.run("C:\\FARRET.COM");
        EXPECT_EQ(r.reason, StopReason::exited) << r.error;
        EXPECT_EQ(r.exit_status, 0) << (strict ? "strict" : "plain");
    }
}

const FarReturn kFarReturns[] = {
    {"retf", "call far [far16]", "inc ax\nretf"},
    {"retfDroppingFourBytes", "push ax\npush ax\ncall far [far16]", "inc ax\nretf 4"},
    {"o32Retf", "o32 call far [far32]", "inc ax\no32 retf"},
    {"retfWithACsPrefix", "call far [far16]", "inc ax\ndb 2Eh\nretf"},
    {"retfDroppingFourBytesWithSsAndRepPrefixes", "push ax\npush ax\ncall far [far16]", "inc ax\ndb 36h, 0F3h\nretf 4"},
    {"o32RetfAfterAnEsPrefix", "o32 call far [far32]", "inc ax\ndb 26h, 66h\nretf"},
    {"o32RetfWithTheSizePrefixTwiceAroundDs", "o32 call far [far32]", "inc ax\ndb 66h, 3Eh, 66h\nretf"},
    {"o32RetfDroppingFourBytesAfterAnAddressSizePrefix", "push ax\npush ax\no32 call far [far32]",
     "inc ax\ndb 67h, 66h, 64h\nretf 4"},
};
INSTANTIATE_TEST_SUITE_P(Forms, StrictFarReturn, ::testing::ValuesIn(kFarReturns),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StrictFarReturn, TheHostsFarCallComesBack) {
    Machine m(config(true, true));
    m.load_code(0x2000, 0x100, {0x40, 0xCB});  // inc ax; retf
    Machine::Regs in;
    in.ax = 0x1111;
    EXPECT_EQ(m.far_call(0x2000, 0x100, in).ax, 0x1112);
    in.ax = 0x3000;
    EXPECT_EQ(m.int21(in).ax & 0xFF, 5) << "the kernel's version through its own INT 21h; RETF";
}

TEST(SegmentLimit, TheFrontEndEndsWithStatus123) {
    TempDrive drive;
    drive.com("PAST", "mov bx, 0FFFFh\nmov ax, [bx]\nmov ax, 4C00h\nint 21h");
    auto plain = run_cli("--drive C=" + drive.dir().string() + " PAST");
    EXPECT_EQ(plain.status, 0) << plain.output;
    auto strict = run_cli("--strict-segments --drive C=" + drive.dir().string() + " PAST");
    EXPECT_EQ(strict.status, 123) << strict.output;
    EXPECT_NE(strict.output.find(":0103: segment limit: read of 2 bytes at"), std::string::npos) << strict.output;
}

// --- the firmware's use of the caller's stack ------------------------------------------

// The program keeps a word 10 bytes below its SP and calls int 21h AH=30h
// with SP = 8000h; it ends with the word it finds afterwards.
const char* kBelowSp = R"(
        mov sp, 8000h
        mov word [7FF6h], 1234h
        mov ah, 30h
        int 21h
        mov ax, [7FF6h]
        mov ah, 4Ch
        int 21h
)";

TEST(FirmwareStack, ServicesWriteTheirPatternBelowTheCallersSp) {
    TempDrive drive;
    drive.com("BELOW", kBelowSp);
    struct Case {
        uint16_t bytes;
        uint16_t lowest;
        int status;  // low byte of the word below SP afterwards
    };
    for (Case c : {Case{0, 0x8000 - 6, 0x34}, Case{256, 0x8000 - 256, 0xF5}, Case{1024, 0x8000 - 1024, 0xF5}}) {
        SCOPED_TRACE(c.bytes);
        Machine m(config(false, false, c.bytes));
        m.mount_folder('C', drive.dir().string());
        auto r = m.run("C:\\BELOW.COM");
        ASSERT_EQ(r.reason, StopReason::exited) << r.error;
        EXPECT_EQ(r.exit_status, c.status) << "a word the firmware's frames overwrite, or not";
        ASSERT_TRUE(r.lowest_sp.count(r.psp));
        EXPECT_EQ(r.lowest_sp.at(r.psp), c.lowest);
        if (c.bytes) {
            EXPECT_EQ(m.read8(r.psp, c.lowest), 0xF5);
            EXPECT_EQ(m.read8(r.psp, uint16_t(c.lowest + 1)), 0x5F);
        }
        EXPECT_EQ(m.read8(r.psp, uint16_t(c.lowest - 1)), 0) << "nothing below the use";
    }
}

TEST(FirmwareStack, AUsePastTheBottomOfTheStackSegmentIsAnError) {
    TempDrive drive;
    drive.com("LOW", "mov sp, 80h\nmov ah, 30h\nint 21h\nmov ax, 4C00h\nint 21h");
    Machine m(config(false, false));
    m.mount_folder('C', drive.dir().string());
    auto r = m.run("C:\\LOW.COM");
    EXPECT_EQ(r.reason, StopReason::cpu_error);
    EXPECT_NE(r.error.find("stack overflow: int 21h returning to "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(":0107 needs 256 bytes of stack below "), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(":0080, which passes the bottom of the stack segment"), std::string::npos) << r.error;
    Machine small(config(false, false, 64));
    small.mount_folder('C', drive.dir().string());
    EXPECT_EQ(small.run("C:\\LOW.COM").reason, StopReason::exited) << "64 bytes fit";
}

TEST(FirmwareStack, AHardwareInterruptUsesTheInterruptedStack) {
    TempDrive drive;
    drive.com("IRQ", irq_program(""));
    Machine m(config(false, false, 300));
    m.mount_folder('C', drive.dir().string());
    m.pic().set_irq(15, true);
    auto r = m.run("C:\\IRQ.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.lowest_sp.at(r.psp), 0xFFF0 - 300) << "the program's SP when the interrupt came, less 300";
}

TEST(FirmwareStack, TheFrontEndReportsTheLowestSp) {
    TempDrive drive;
    drive.com("BELOW", kBelowSp);
    auto r = run_cli("--firmware-stack 512 --stack-report --drive C=" + drive.dir().string() + " BELOW");
    EXPECT_EQ(r.status, 0xF5);
    EXPECT_NE(r.output.find("pcsim: BELOW: lowest SP "), std::string::npos) << r.output;
    EXPECT_NE(r.output.find(":7E00 (firmware use of 512 bytes included)"), std::string::npos) << r.output;
}

// --- the front end -----------------------------------------------------------------

TEST(FrontEnd, HelpListsTheNewOptionsWithExamples) {
    auto r = run_cli("--help");
    for (const char* text : {"--dirty-upper-halves", "--strict-segments", "--firmware-stack", "--stack-report",
                             "--fault", "CH:UNIT=ISO[,ITEMS]", "Examples:", "--cdrom 1:0=disc.iso,behaviour=other",
                             "--fault 1:0=error-after:2,sense=3", "behaviour=NAME", "split=", "medium-change"})
        EXPECT_NE(r.output.find(text), std::string::npos) << text;
}

TEST(FrontEnd, AWrongDeviceItemIsRefusedBeforeAnythingRuns) {
    TempDrive drive;
    drive.put("DISC.ISO", std::string(16 * 2048, 'x'));
    std::string iso = (drive.dir() / "DISC.ISO").string();
    auto bad_item = run_cli("--cdrom 1:0=" + iso + ",behaviour=fifth NOTHING");
    EXPECT_EQ(bad_item.status, 2);
    EXPECT_NE(bad_item.output.find("no behaviour called 'fifth'"), std::string::npos) << bad_item.output;
    auto bad_place = run_cli("--fault 3:0=drop-irqs=1 NOTHING");
    EXPECT_EQ(bad_place.status, 2);
    EXPECT_NE(bad_place.output.find("expected CHANNEL:UNIT="), std::string::npos) << bad_place.output;
    auto cd_item_on_disk = run_cli("--hdd 0:0=" + iso + " --fault 0:0=split=512 NOTHING");
    EXPECT_EQ(cd_item_on_disk.status, 2);
    EXPECT_NE(cd_item_on_disk.output.find("'split=512' is for a CD-ROM"), std::string::npos) << cd_item_on_disk.output;
}

}  // namespace
