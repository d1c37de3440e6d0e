// Programs started by a program (int 21h AH=4Bh) inherit their parent's
// handles: the redirection of standard output around a child's run, the
// no-inherit bit, and files shared between the two counted once per handle.
#include <gtest/gtest.h>

#include "asm.h"
#include "pcsim/machine.h"

namespace {

// What every parent below starts with and the routines it calls: its block
// cut to 64 KiB so that a child fits beside it, "run CHILD.COM" with an
// empty tail and a copy of the environment (the stack kept across the call,
// as DOS 2 programs must), and "end with the child's status".
const std::string kParentFrame = R"(
    mov ah, 4Ah
    mov bx, 1000h
    int 21h
    jmp main
run_child:
    mov [pb_tail + 2], cs
    mov [pb_fcb1 + 2], cs
    mov [pb_fcb2 + 2], cs
    mov [cs:saved_sp], sp
    mov ax, 4B00h
    mov dx, child
    mov bx, pblock
    int 21h
    mov bx, cs
    mov ds, bx
    mov es, bx
    cli
    mov ss, bx
    mov sp, [cs:saved_sp]
    sti
    ret
end_with_child_status:
    mov ah, 4Dh
    int 21h
    mov ah, 4Ch
    int 21h
failed:
    mov ax, 4C63h
    int 21h
saved_sp: dw 0
child: db "CHILD.COM", 0
tail: db 0, 0Dh
fcb: times 16 db 0
pblock: dw 0
pb_tail: dw tail, 0
pb_fcb1: dw fcb, 0
pb_fcb2: dw fcb, 0
)";

std::string parent(const std::string& main_part) { return kParentFrame + "main:\n" + main_part; }

struct Family {
    TempDrive c;
    pcsim::Machine m;
    Family(const std::string& parent_main, const std::string& child_source, pcsim::MachineConfig cfg = {})
        : m(cfg) {
        c.com("PARENT", parent(parent_main));
        c.com("CHILD", child_source);
        m.mount_folder('C', c.dir().string());
    }
    pcsim::RunResult run() { return m.run("C:\\PARENT.COM", ""); }
};

// A child is entered as any program is: with the option on, the upper halves
// it finds are the machine's undefined ones, not what its parent left.
TEST(Inheritance, AChildFindsUndefinedUpperHalvesOnlyWhenTheMachineGivesThem) {
    const std::string clean_parent = R"(
    xor ebx, ebx
    and esp, 0FFFFh
    call run_child
    jmp end_with_child_status
)";
    // Ends with 1 when EBX and ESP came with the machine's upper halves,
    // 0 when with none.
    const std::string child = R"(
    mov ecx, ebx
    shr ecx, 16
    mov edx, esp
    shr edx, 16
    mov ax, 4C01h
    cmp cx, 0B0B0h
    jne clean
    cmp dx, 0E5E5h
    je done
clean:
    mov al, 0
    or cx, dx
    jz done
    mov al, 2
done:
    int 21h
)";
    for (bool dirty : {false, true}) {
        pcsim::MachineConfig cfg;
        cfg.dirty_upper_halves = dirty;
        Family f(clean_parent, child, cfg);
        auto r = f.run();
        ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
        EXPECT_EQ(r.exit_status, dirty ? 1 : 0) << (dirty ? "with" : "without") << " the option";
    }
}

// The classic redirection: the file forced over standard output with 46h
// around the child's run, the old standard output kept by 45h and put back.
TEST(Inheritance, ChildWritesIntoTheFileForcedOverStandardOutput) {
    Family f(R"(
    mov ah, 3Ch
    xor cx, cx
    mov dx, name
    int 21h
    jc failed
    mov [file], ax
    mov ah, 45h
    mov bx, 1
    int 21h
    jc failed
    mov [saved], ax
    mov ah, 46h
    mov bx, [file]
    mov cx, 1
    int 21h
    jc failed
    call run_child
    jc failed
    mov ah, 46h
    mov bx, [saved]
    mov cx, 1
    int 21h
    jc failed
    mov ah, 3Eh
    mov bx, [saved]
    int 21h
    mov ah, 3Eh
    mov bx, [file]
    int 21h
    mov ah, 40h
    mov bx, 1
    mov cx, 6
    mov dx, back
    int 21h
    jmp end_with_child_status
name: db "OUT.TXT", 0
back: db "back", 13, 10
file: dw 0
saved: dw 0
)",
             R"(
    mov ah, 40h
    mov bx, 1
    mov cx, 7
    mov dx, text
    int 21h
    mov ax, 4C07h
    int 21h
text: db "child", 13, 10
)");
    auto r = f.run();
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, "back\r\n");
    EXPECT_EQ(r.exit_status, 7);
    EXPECT_EQ(f.c.get("OUT.TXT"), "child\r\n");
}

// The child writes "a" to handle 5, "b" to 6 and "c" to 19, and ends with
// a bit for each write that worked (1, 2, 8) and 4 when the write to 6
// failed with error 6 (no such handle).
const std::string kWriteThree = R"(
    xor si, si
    mov bx, 5
    mov dx, byte_a
    call put
    jc .no5
    or si, 1
.no5:
    mov bx, 6
    mov dx, byte_b
    call put
    jnc .has6
    cmp ax, 6
    jne .after6
    or si, 4
    jmp .after6
.has6:
    or si, 2
.after6:
    mov bx, 19
    mov dx, byte_c
    call put
    jc .no19
    or si, 8
.no19:
    mov ax, si
    mov ah, 4Ch
    int 21h
put:
    mov ah, 40h
    mov cx, 1
    int 21h
    ret
byte_a: db "a"
byte_b: db "b"
byte_c: db "c"
)";

// Handle 5 opened normally and forced onto 19 as well, handle 6 opened with
// the no-inherit bit (80h in the access mode): the child gets 5 and 19, not 6.
TEST(Inheritance, NoInheritBitKeepsAHandleFromTheChild) {
    Family f(R"(
    mov ax, 3D02h
    mov dx, name_a
    int 21h
    jc failed
    cmp ax, 5
    jne failed
    mov ax, 3D82h
    mov dx, name_b
    int 21h
    jc failed
    cmp ax, 6
    jne failed
    mov ah, 46h
    mov bx, 5
    mov cx, 19
    int 21h
    jc failed
    call run_child
    jc failed
    jmp end_with_child_status
name_a: db "A.TXT", 0
name_b: db "B.TXT", 0
)",
             kWriteThree);
    f.c.put("A.TXT", "");
    f.c.put("B.TXT", "");
    auto r = f.run();
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 1 | 4 | 8);
    EXPECT_EQ(f.c.get("A.TXT"), "ac");
    EXPECT_EQ(f.c.get("B.TXT"), "");
}

// A file the child inherited stays open for the parent when the child closes
// its copy, and when the child ends (which closes all of its handles).
TEST(Inheritance, ChildClosingItsCopyLeavesTheParentsOpen) {
    Family f(R"(
    mov ah, 3Ch
    xor cx, cx
    mov dx, name
    int 21h
    jc failed
    mov [file], ax
    call run_child
    jc failed
    mov ah, 40h
    mov bx, [file]
    mov cx, 5
    mov dx, text
    int 21h
    jc failed
    cmp ax, 5
    jne failed
    mov ah, 3Eh
    mov bx, [file]
    int 21h
    jc failed
    jmp end_with_child_status
name: db "C.TXT", 0
text: db "after"
file: dw 0
)",
             R"(
    mov ah, 3Eh
    mov bx, 5
    int 21h
    mov ax, 4C00h
    adc al, 0
    int 21h
)");
    auto r = f.run();
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 0) << "the child could not close its copy";
    EXPECT_EQ(f.c.get("C.TXT"), "after");
}

// A child that fails to load leaves the parent's handles as they were, and
// 4Bh answers "file not found".
TEST(Inheritance, MissingChildIsFileNotFound) {
    Family f(R"(
    mov dx, missing
    mov [pb_tail + 2], cs
    mov [pb_fcb1 + 2], cs
    mov [pb_fcb2 + 2], cs
    mov ax, 4B00h
    mov bx, pblock
    int 21h
    jnc failed
    mov ah, 4Ch
    int 21h
missing: db "NOPE.COM", 0
)",
             "ret");
    auto r = f.run();
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 2);
}

}  // namespace
