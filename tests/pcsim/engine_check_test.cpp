// The start-up check of the CPU engine. Built twice: with pcsim as it is
// (the engine reaches pcsim's definitions of its internal functions, and the
// fast path must be confirmed), and with those definitions hidden from the
// dynamic linker (PCSIM_TEST_ENGINE_UNREACHED: the engine binds its calls
// inside itself, the check must notice, say so once, and every program must
// still run the bytes memory holds).
#include <gtest/gtest.h>

#include <string>

#include "asm.h"
#include "pcsim/machine.h"

using pcsim::Machine;
using pcsim::MachineConfig;
using pcsim::StopReason;

namespace {

MachineConfig config() {
    MachineConfig c;
    c.max_instructions = 20'000'000;
    return c;
}

#ifdef PCSIM_TEST_ENGINE_UNREACHED
TEST(EngineCheck, FindsTheDefinitionsUnreachedAndSaysSoOnce) {
    testing::internal::CaptureStderr();
    Machine first(config());
    Machine second(config());
    std::string said = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(first.engine_check().code_map);
    EXPECT_FALSE(second.engine_check().code_map);
    const std::string line = "pcsim: the CPU engine does not reach pcsim's definitions of its internal functions";
    ASSERT_NE(said.find(line), std::string::npos) << said;
    EXPECT_EQ(said.find(line, said.find(line) + 1), std::string::npos) << "said more than once: " << said;
}
#else
TEST(EngineCheck, ConfirmsTheFastPathOnThisEngine) {
    testing::internal::CaptureStderr();
    Machine m(config());
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_TRUE(m.engine_check().code_map);
    EXPECT_GT(m.engine_check().nanoseconds, 0u);
}
#endif

TEST(EngineCheck, RepeatedExceptionsAreDelivered) {
    Machine m(config());
    EXPECT_TRUE(m.engine_check().exceptions);
}

// A parent runs two children, one after the other, at the same address:
// the second child's own code runs (its status is 2, the first's 1).
TEST(EngineCheck, TwoChildrenAtOneAddressEachRunTheirOwnCode) {
    TempDrive drive;
    drive.com("ONE", "mov cx, 2000\nspin: loop spin\nmov ax, 4C01h\nint 21h");
    drive.com("TWO", "mov cx, 2000\nspin: loop spin\nmov ax, 4C02h\nint 21h");
    drive.com("PARENT", R"(
        mov sp, stack_top
        mov bx, (stack_top - $$ + 100h + 15) / 16
        mov ah, 4Ah
        int 21h
        mov dx, one
        call run
        mov dx, two
        call run
        mov ah, 4Dh
        int 21h
        mov ah, 4Ch
        int 21h
    run:
        mov [block + 4], cs
        mov bx, block
        mov ax, 4B00h
        int 21h
        push cs                 ; the child leaves its own DS and ES
        pop ds
        push cs
        pop es
        ret
    one db "C:\ONE.COM", 0
    two db "C:\TWO.COM", 0
    tail db 0, 13
    block dw 0, tail, 0, 0, 0, 0, 0
        times 256 db 0
    stack_top:
    )");
    Machine m(config());
    m.mount_folder('C', drive.dir().string());
    auto r = m.run("C:\\PARENT.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 2);
}

// A block whose first instruction faults was translated whole but its tail
// never ran; a file read over that tail is what runs next.
TEST(EngineCheck, AFileReadOverTheUnrunTailOfAFaultedBlockRuns) {
    TempDrive drive;
    drive.put("TAIL.BIN", "\xB0\x2A\xC3");  // mov al, 42; ret
    drive.com("TAIL", R"(
        xor ax, ax
        mov es, ax
        mov word [es:0], caught
        mov [es:2], cs
        mov [saved_sp], sp
        xor bl, bl
        call routine            ; divides by zero at once
    caught:
        mov sp, [saved_sp]
        mov ax, 3D00h
        mov dx, name
        int 21h
        mov bx, ax
        mov ah, 3Fh
        mov cx, 3
        mov dx, tail
        int 21h
        mov bl, 1
        mov ax, 7
        call routine
        mov ah, 4Ch
        int 21h
    saved_sp dw 0
    name db "TAIL.BIN", 0
    routine:
        div bl
    tail:
        mov al, 9
        ret
    )");
    Machine m(config());
    m.mount_folder('C', drive.dir().string());
    auto r = m.run("C:\\TAIL.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 42);
}

}  // namespace
