// The emulated PC from a program's side: interrupt dispatch, nested calls,
// hardware interrupts, the clock, memory blocks, the prefix, files and the
// console, and the limits that stop bad programs.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>

#include "asm.h"
#include "devices/pic.h"
#include "machine_calls.h"
#include "pcsim/machine.h"

using pcsim::Machine;
using pcsim::MachineConfig;
using pcsim::StopReason;

namespace {

MachineConfig small_config() {
    MachineConfig c;
    c.max_instructions = 20'000'000;
    return c;
}

struct Fixture : ::testing::Test {
    TempDrive drive;
    Machine m{small_config()};
    void SetUp() override { m.mount_folder('C', drive.dir().string()); }
    // Writes an ASCIIZ string to a scratch area and returns its offset in segment 0x8000.
    uint16_t str(const std::string& s, uint16_t off = 0) {
        m.write_bytes(0x8000, off, s.c_str(), s.size() + 1);
        return off;
    }
    Machine::Regs dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0) {
        return testutil::dos_call(m, 0x8000, ax, bx, cx, dx);
    }
    static bool cf(const Machine::Regs& r) { return r.flags & 1; }
};

// A program hooks int 21h, counts the calls that pass and chains to the
// previous handler; the kernel still serves them.
TEST_F(Fixture, HookedVectorCountsAndChains) {
    drive.com("HOOK", R"(
        mov ax, 3521h
        int 21h
        mov [old], bx
        mov [old+2], es
        mov dx, handler
        mov ax, 2521h
        int 21h
        mov dx, msg
        mov ah, 9
        int 21h
        mov dl, '!'
        mov ah, 2
        int 21h
        mov al, [cs:count]
        mov ah, 4Ch
        int 21h
    handler:
        inc byte [cs:count]
        jmp far [cs:old]
    old dd 0
    count db 0
    msg db 'hi$'
    )");
    auto r = m.run("C:\\HOOK.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, "hi!");
    EXPECT_EQ(r.exit_status, 2);  // 09h and 02h passed through the hook
    // Ending the program restores nothing of int 21h by itself (DOS keeps
    // hooked vectors), but the trap stub still serves the next program.
    drive.com("BYE", "mov ax,4C07h\nint 21h");
    EXPECT_EQ(m.run("C:\\BYE.COM").exit_status, 7);
}

// Host code far-calls emulated code, which itself calls the kernel.
TEST_F(Fixture, NestedFarCallRunsUntilReturn) {
    const std::vector<uint8_t> code = {
        0x01, 0xD8,              // add ax, bx
        0x50,                    // push ax
        0xB4, 0x02, 0xB2, 'X',   // mov ah,2 / mov dl,'X'
        0xCD, 0x21,              // int 21h
        0x58,                    // pop ax
        0xCB,                    // retf
    };
    m.load_code(0x7000, 0x10, code);
    Machine::Regs in;
    in.ax = 40;
    in.bx = 2;
    auto out = m.far_call(0x7000, 0x10, in);
    EXPECT_EQ(out.ax, 42);
    EXPECT_EQ(m.console_output(), "X");
}

// IRQ 14 through the 8259 pair: held while masked or IF=0, and taken one
// instruction after STI, not on it.
TEST_F(Fixture, IrqDeliveryRespectsMaskIfAndStiShadow) {
    drive.com("IRQ", R"(
        cli
        in al, 0A1h
        or al, 40h
        out 0A1h, al          ; mask IRQ 14
        xor ax, ax
        mov es, ax
        mov word [es:76h*4], handler
        mov [es:76h*4+2], cs
        mov al, 0
        out 0E0h, al          ; (unused port: lets the host raise the line now)
        sti
        nop
        nop
        mov bl, [count]       ; masked: nothing yet
        cli
        in al, 0A1h
        and al, 0BFh
        out 0A1h, al          ; unmask with IF=0
        nop
        mov bh, [count]       ; IF=0: nothing yet
        sti
        mov cl, [count]       ; STI shadow: still nothing
        mov ch, [count]       ; now taken
        mov al, bl
        shl bh, 1
        or al, bh
        shl cl, 2
        or al, cl
        shl ch, 3
        or al, ch
        mov ah, 4Ch
        int 21h
    handler:
        inc byte [cs:count]
        mov al, 20h
        out 0A0h, al
        out 20h, al
        iret
    count db 0
    )");
    struct Raiser : pcsim::PortDevice {
        pcsim::PicPair* pic;
        bool handles(uint16_t p) const override { return p == 0xE0; }
        uint16_t in(uint16_t, int) override { return 0; }
        void out(uint16_t, uint16_t, int) override { pic->set_irq(14, true); }
    } raiser;
    raiser.pic = &m.pic();
    m.add_port_device(&raiser);
    auto r = m.run("C:\\IRQ.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 8);
    EXPECT_EQ(m.statistics().irqs_delivered, 1u);
    EXPECT_EQ(m.pic().isr(1), 0);  // the handler's EOI arrived
}

// The tick count advances with instructions and jumps while the CPU halts;
// a wait of 18 ticks gives the same figures on every run.
TEST_F(Fixture, TickCountWaitsAreDeterministic) {
    for (const char* wait : {"hlt", "nop"}) {
        drive.com("WAIT", std::string(R"(
            mov ah, 0
            int 1Ah
            mov si, dx
        again:
            )") + wait + R"(
            mov ah, 0
            int 1Ah
            mov ax, dx
            sub ax, si
            cmp ax, 18
            jb again
            push ds
            xor bx, bx
            mov ds, bx
            mov bx, [46Ch]
            pop ds
            cmp bx, dx             ; the BIOS data area agrees with int 1Ah
            jne bad
            mov ax, 4C00h
            int 21h
        bad:
            mov ax, 4C01h
            int 21h
        )");
        uint64_t counts[2];
        for (int i = 0; i < 2; ++i) {
            Machine mm(small_config());
            mm.mount_folder('C', drive.dir().string());
            auto r = mm.run("C:\\WAIT.COM");
            ASSERT_EQ(r.reason, StopReason::exited) << wait << ": " << r.error;
            EXPECT_EQ(r.exit_status, 0) << wait;
            EXPECT_GE(mm.ticks(), 18u);
            counts[i] = r.instructions;
        }
        EXPECT_EQ(counts[0], counts[1]) << wait;
        if (std::string(wait) == "hlt") EXPECT_LT(counts[0], 2000u);
        else EXPECT_GT(counts[0], 17u * 65536u);
    }
}

// Memory blocks: a .COM owns the largest block, shrinks it, allocates
// first fit and last fit, frees, and sees the largest block on failure.
TEST_F(Fixture, MemoryBlocksFirstAndLastFit) {
    drive.com("MEM", R"(
        mov bx, 1000h
        mov ah, 4Ah
        int 21h              ; shrink own block (ES = PSP)
        jc fail
        mov bx, 100h
        mov ah, 48h
        int 21h
        jc fail
        mov [r_first], ax
        mov ax, 5801h
        mov bx, 2
        int 21h
        mov bx, 100h
        mov ah, 48h
        int 21h
        jc fail
        mov [r_last], ax
        mov ax, 5800h
        int 21h
        mov [r_strategy], ax
        mov ax, 5801h
        xor bx, bx
        int 21h
        mov es, [r_first]
        mov ah, 49h
        int 21h
        jc fail
        mov ax, 1234h
        mov es, ax
        mov ah, 49h
        int 21h             ; not a block: an error
        mov [r_double], ax
        mov bx, 0FFFFh
        mov ah, 48h
        int 21h
        mov [r_big_err], ax
        mov [r_largest], bx
        mov ax, 4C00h
        int 21h
    fail:
        mov ax, 4C01h
        int 21h
    r_first dw 0
    r_last dw 0
    r_strategy dw 0
    r_double dw 0
    r_big_err dw 0
    r_largest dw 0
    )");
    auto r = m.run("C:\\MEM.COM");
    ASSERT_EQ(r.exit_status, 0) << r.error;
    uint16_t base = 0x100 + 0;  // data follows the code; find it by the layout
    (void)base;
    // Read results from the end of the program image.
    std::string img = drive.get("MEM.COM");
    uint16_t data = uint16_t(0x100 + img.size() - 12);
    uint16_t first = m.read16(r.psp, data), last = m.read16(r.psp, data + 2);
    EXPECT_EQ(first, r.psp + 0x1000 + 1);              // right behind the shrunk block
    EXPECT_EQ(last, 0xA000 - 0x100);                  // at the top of memory
    EXPECT_EQ(m.read16(r.psp, data + 4), 2);          // strategy read back
    EXPECT_EQ(m.read16(r.psp, data + 6), 9);          // invalid block
    EXPECT_EQ(m.read16(r.psp, data + 8), 8);          // insufficient memory
    uint16_t largest = m.read16(r.psp, data + 10);
    EXPECT_GT(largest, 0x8000);
    EXPECT_LT(largest, 0xA000 - r.psp);
    // After the program ended all its blocks are free again and joined.
    auto blocks = m.memory_blocks();
    ASSERT_FALSE(blocks.empty());
    EXPECT_EQ(blocks.back().owner, 0);
    EXPECT_EQ(blocks.back().segment + blocks.back().paragraphs, 0xA000);
}

// What a program finds in its prefix and environment, and on its stack.
TEST_F(Fixture, PrefixEnvironmentAndStack) {
    drive.com("PSPT", R"(
        mov [r_sp], sp
        mov bx, sp
        mov ax, [bx]
        mov [r_top], ax
        mov ax, 4C00h
        int 21h
    r_sp dw 0
    r_top dw 1
    )");
    MachineConfig c = small_config();
    c.environment = {"A=1", "PATH=C:\\"};
    Machine mm(c);
    mm.mount_folder('C', drive.dir().string());
    auto r = mm.run("C:\\PSPT.COM", "one \"two three\"");
    ASSERT_EQ(r.exit_status, 0) << r.error;
    uint16_t psp = r.psp;
    EXPECT_EQ(mm.read16(psp, 0), 0x20CD);
    std::string img = drive.get("PSPT.COM");
    uint16_t data = uint16_t(0x100 + img.size() - 4);
    EXPECT_EQ(mm.read16(psp, data), 0xFFFE);
    EXPECT_EQ(mm.read16(psp, data + 2), 0);
    uint16_t top = mm.read16(psp, 2);
    EXPECT_EQ(top, 0xA000);
    std::string tail;
    for (int i = 0; i < mm.read8(psp, 0x80); ++i) tail += char(mm.read8(psp, uint16_t(0x81 + i)));
    EXPECT_EQ(tail, " one \"two three\"");
    EXPECT_EQ(mm.read8(psp, uint16_t(0x81 + tail.size())), 0x0D);
    uint16_t env = mm.read16(psp, 0x2C);
    std::string e;
    for (int i = 0; i < 40; ++i) e += char(mm.read8(env, uint16_t(i)));
    EXPECT_EQ(e.substr(0, 28), std::string("A=1\0PATH=C:\\\0\0\x01\0C:\\PSPT.COM\0", 28));
    EXPECT_EQ(mm.read16(psp, 0x34), 0x18);
    EXPECT_EQ(mm.read8(psp, 0x18), mm.read8(psp, 0x19));  // stdin and stdout share CON
}

// File services on a host folder, from the kernel's registers.
TEST_F(Fixture, FileServices) {
    drive.put("Old.Txt", "0123456789");
    // Create, write, seek, read back.
    auto h = dos(0x3C00, 0, 0, str("C:\\NEW.DAT"));
    ASSERT_FALSE(cf(h));
    uint16_t fh = h.ax;
    EXPECT_GE(fh, 5);
    m.write_bytes(0x8000, 0x100, "hello world", 11);
    auto w = dos(0x4000, fh, 11, 0x100);
    EXPECT_FALSE(cf(w));
    EXPECT_EQ(w.ax, 11);
    auto s = dos(0x4200, fh, 0, 6);
    EXPECT_EQ(s.ax, 6);
    EXPECT_EQ(dos(0x4000, fh, 0, 0x100).ax, 0);  // CX=0: cut the file here
    s = dos(0x4202, fh, 0xFFFF, 0xFFFE);         // 2 back from the end
    EXPECT_EQ(s.ax, 4);
    EXPECT_EQ(dos(0x3F00, fh, 100, 0x200).ax, 2);
    EXPECT_EQ(m.read8(0x8000, 0x200), 'o');
    EXPECT_FALSE(cf(dos(0x3E00, fh)));
    EXPECT_EQ(drive.get("NEW.DAT"), "hello ");
    auto bad = dos(0x3E00, fh);
    EXPECT_TRUE(cf(bad));
    EXPECT_EQ(bad.ax, 6);

    // Case-insensitive lookup of an existing host file.
    h = dos(0x3D00, 0, 0, str("old.txt"));
    ASSERT_FALSE(cf(h));
    EXPECT_EQ(dos(0x3F00, h.ax, 4, 0x200).ax, 4);
    auto wr = dos(0x4000, h.ax, 1, 0x100);  // opened for reading only
    EXPECT_TRUE(cf(wr));
    EXPECT_EQ(wr.ax, 5);
    dos(0x3E00, h.ax);

    struct Case { uint16_t ax; const char* name; uint16_t err; };
    const Case cases[] = {
        {0x3D00, "C:\\MISSING.TXT", 2},
        {0x3D00, "C:\\NODIR\\X.TXT", 3},
        {0x3C00, "C:\\NODIR\\X.TXT", 3},
        {0x4100, "C:\\MISSING.TXT", 2},
        {0x4300, "C:\\MISSING.TXT", 2},
        {0x3D00, "Q:\\X.TXT", 3},
        {0x5B00, "C:\\OLD.TXT", 0x50},
        {0x3D05, "C:\\OLD.TXT", 0x0C},
    };
    for (const auto& c : cases) {
        auto r = dos(c.ax, 0, 0, str(c.name));
        EXPECT_TRUE(cf(r)) << std::hex << c.ax << " " << c.name;
        EXPECT_EQ(r.ax, c.err) << std::hex << c.ax << " " << c.name;
    }
    // Delete.
    EXPECT_FALSE(cf(dos(0x4100, 0, 0, str("C:\\NEW.DAT"))));
    EXPECT_FALSE(fs::exists(drive.dir() / "NEW.DAT"));
}

// A function the kernel does not have answers AL=00h and leaves the carry as
// the caller had it, so a program that probes with CF set reads "not there";
// the other registers come back untouched.
TEST_F(Fixture, UnknownFunctionsAnswerAlZeroAndKeepTheCarry) {
    for (uint8_t ah : {0x6D, 0x7F, 0xA5, 0xF0, 0xFF}) {
        for (bool carry : {false, true}) {
            SCOPED_TRACE(testing::Message() << "AH=" << std::hex << int(ah) << (carry ? " with CF set" : " with CF clear"));
            Machine::Regs r;
            r.ax = uint16_t(ah << 8 | 0x5A);
            r.bx = 0x1234;
            r.cx = 0x5678;
            r.dx = 0x9ABC;
            r.flags = uint16_t(0x0202 | (carry ? 1 : 0));
            auto out = m.int21(r);
            EXPECT_EQ(out.ax, uint16_t(ah << 8));
            EXPECT_EQ(cf(out), carry);
            EXPECT_EQ(out.bx, 0x1234);
            EXPECT_EQ(out.cx, 0x5678);
            EXPECT_EQ(out.dx, 0x9ABC);
        }
    }
}

// Current drive and directory: relative names resolve against them.
TEST_F(Fixture, CurrentDirectory) {
    drive.put("TOP.TXT", "top");
    EXPECT_FALSE(cf(dos(0x3900, 0, 0, str("C:\\SUB"))));
    EXPECT_TRUE(fs::is_directory(drive.dir() / "SUB"));
    EXPECT_FALSE(cf(dos(0x3B00, 0, 0, str("SUB"))));
    auto h = dos(0x3C00, 0, 0, str("IN.TXT"));
    ASSERT_FALSE(cf(h));
    dos(0x3E00, h.ax);
    EXPECT_TRUE(fs::exists(drive.dir() / "SUB" / "IN.TXT"));
    EXPECT_FALSE(cf(dos(0x3D00, 0, 0, str("..\\top.txt"))));
    Machine::Regs r;
    r.ax = 0x4700;
    r.ds = 0x8000;
    r.si = 0x300;
    EXPECT_FALSE(cf(m.int21(r)));
    EXPECT_EQ(m.read8(0x8000, 0x300), 'S');
    EXPECT_EQ(m.read8(0x8000, 0x303), 0);
    EXPECT_EQ(dos(0x1900).ax & 0xFF, 2);
    auto bad = dos(0x3B00, 0, 0, str("NOPE"));
    EXPECT_TRUE(cf(bad));
    EXPECT_EQ(bad.ax, 3);
    EXPECT_TRUE(cf(dos(0x3A00, 0, 0, str("C:\\SUB"))));  // the current directory
}

TEST_F(Fixture, ReadOnlyFilesAreRefused) {
    drive.put("RO.TXT", "keep");
    drive.put("HOST.TXT", "keep");
    chmod((drive.dir() / "HOST.TXT").c_str(), 0444);
    m.set_read_only("C:\\RO.TXT");
    for (const char* name : {"C:\\RO.TXT", "C:\\HOST.TXT"}) {
        auto a = dos(0x4300, 0, 0, str(name));
        EXPECT_FALSE(cf(a));
        EXPECT_EQ(a.cx & 1, 1) << name;
        for (uint16_t ax : {0x3D01, 0x3D02, 0x3C00, 0x4100}) {
            auto r = dos(ax, 0, 0, str(name));
            EXPECT_TRUE(cf(r)) << name << " " << std::hex << ax;
            EXPECT_EQ(r.ax, 5) << name << " " << std::hex << ax;
        }
        EXPECT_FALSE(cf(dos(0x3D00, 0, 0, str(name))));
    }
    EXPECT_EQ(drive.get("RO.TXT"), "keep");
    EXPECT_EQ(drive.get("HOST.TXT"), "keep");
}

TEST_F(Fixture, FullDiskWritesFewerBytes) {
    drive.put("FILL.BIN", std::string(90, 'x'));
    m.set_drive_limit('C', 100);
    auto h = dos(0x3C00, 0, 0, str("C:\\OUT.BIN"));
    ASSERT_FALSE(cf(h));
    m.write_bytes(0x8000, 0x100, "0123456789abcdef", 16);
    auto w = dos(0x4000, h.ax, 16, 0x100);
    EXPECT_FALSE(cf(w));
    EXPECT_EQ(w.ax, 10);
    w = dos(0x4000, h.ax, 16, 0x100);
    EXPECT_FALSE(cf(w));
    EXPECT_EQ(w.ax, 0);
    dos(0x3E00, h.ax);
    EXPECT_EQ(drive.get("OUT.BIN"), "0123456789");
}

TEST_F(Fixture, StandardHandlesAreTheConsole) {
    for (uint16_t hnd : {0, 1, 2}) {
        auto r = dos(0x4400, hnd);
        EXPECT_FALSE(cf(r));
        EXPECT_EQ(r.dx & 0x80, 0x80);
        EXPECT_EQ(r.dx & 3, 3);
    }
    m.write_bytes(0x8000, 0x100, "abc", 3);
    EXPECT_EQ(dos(0x4000, 1, 3, 0x100).ax, 3);
    EXPECT_EQ(m.console_output(), "abc");
}

// Console input through a program: 0Ah line editing and its full buffer,
// 08h without echo, handle reads of whole lines and the end of input.
TEST_F(Fixture, ConsoleInputServices) {
    drive.com("LINE", R"(
        mov dx, buf
        mov ah, 0Ah
        int 21h
        mov al, [buf+1]
        mov ah, 4Ch
        int 21h
    buf db 5, 0
        times 8 db '#'
    )");
    struct Case { const char* keys; const char* echo; int count; const char* stored; };
    const Case cases[] = {
        {"abc\r", "abc\r", 3, "abc\r"},
        {"abcdefg\r", "abcd\a\a\a\r", 4, "abcd\r"},
        {"ab\bc\r", "ab\b \bc\r", 2, "ac\r"},
        {"\b\r", "\r", 0, "\r"},
        {"a\nb\r", "ab\r", 2, "ab\r"},
    };
    for (const auto& c : cases) {
        Machine mm(small_config());
        mm.mount_folder('C', drive.dir().string());
        mm.set_input(c.keys);
        auto r = mm.run("C:\\LINE.COM");
        ASSERT_EQ(r.reason, StopReason::exited) << c.keys;
        EXPECT_EQ(r.console_output, c.echo) << c.keys;
        EXPECT_EQ(r.exit_status, c.count) << c.keys;
        std::string img = drive.get("LINE.COM");
        uint16_t buf = uint16_t(0x100 + img.size() - 10);
        std::string stored;
        for (size_t i = 0; i < strlen(c.stored); ++i) stored += char(mm.read8(r.psp, uint16_t(buf + 2 + i)));
        EXPECT_EQ(stored, c.stored) << c.keys;
    }

    // 08h: no echo; an extended key is 0 then its scan code.
    drive.com("KEYS", R"(
    next:
        mov ah, 8
        int 21h
        mov dl, al
        add dl, 1
        mov ah, 2
        int 21h
        jmp next
    )");
    m.add_keys(pcsim::parse_key_script("a\\k48\\xFF"));
    auto r = m.run("C:\\KEYS.COM");
    EXPECT_EQ(r.reason, StopReason::input_exhausted);
    EXPECT_EQ(r.termination_type, 1);
    EXPECT_EQ(r.console_output, std::string("b\x01\x49\x00", 4));
    // 01h: the same with the kernel's echo before each answer.
    std::string echo01 = drive.get("KEYS.COM");
    echo01[1] = 1;  // mov ah, 8 -> mov ah, 1
    drive.put("KEYS1.COM", echo01);
    m.add_keys(pcsim::parse_key_script("a\\xFF"));
    r = m.run("C:\\KEYS1.COM");
    EXPECT_EQ(r.console_output, std::string("ab\xFF\x00", 4));

    // 3Fh on CON: a whole edited line, CR LF, then end of file.
    drive.com("READ", R"(
        mov bx, 0
        mov cx, 2
        mov dx, buf
        mov ah, 3Fh
        int 21h
        add [total], al
        mov ah, 3Fh
        mov cx, 50
        int 21h
        add [total], al
        mov ah, 3Fh
        int 21h
        add [total], al
        mov al, [total]
        mov ah, 4Ch
        int 21h
    total db 0
    buf times 64 db 0
    )");
    m.set_input("xy\bz\r");
    r = m.run("C:\\READ.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 4);  // "xz" CR LF, then 0 bytes
    EXPECT_EQ(r.console_output, "xy\b \bz\r\n");
}

// Ctrl-C during 08h raises int 23h: the default handler ends the program;
// a handler that IRETs lets the call run again.
TEST_F(Fixture, CtrlCEndsThroughInt23) {
    const std::string loop = R"(
    next:
        mov ah, 8
        int 21h
        mov dl, al
        mov ah, 2
        int 21h
        jmp next
    )";
    drive.com("ECHO", loop);
    m.set_input("ab\x03" "cd");
    auto r = m.run("C:\\ECHO.COM");
    EXPECT_EQ(r.reason, StopReason::exited);
    EXPECT_EQ(r.exit_status, 0);
    EXPECT_EQ(r.termination_type, 1);
    EXPECT_EQ(r.console_output, "ab^C\r\n");
    EXPECT_EQ(m.last_exit_code(), 0x0100);

    drive.com("IGN", R"(
        mov dx, handler
        mov ax, 2523h
        int 21h
    )" + loop + R"(
    handler:
        iret
    )");
    m.set_input("\x03" "q");  // "cd" are still queued from before
    r = m.run("C:\\IGN.COM");
    EXPECT_EQ(r.reason, StopReason::input_exhausted);
    EXPECT_EQ(r.console_output, "cd^C\r\nq");
    // The program's int 23h hook is undone when it ends.
    EXPECT_EQ(m.vector_segment(0x23), 0xF000);
}

// A program's Ctrl-C handler may return with IRET or with RETF, which leaves
// the INT's flags word on the stack: the kernel tells them apart by the stack
// pointer, as DOS does. IRET, or RETF with the carry clear, runs the
// interrupted call again on the program's own stack; RETF with the carry set
// ends the program.
struct BreakReturn {
    const char* name;
    const char* handler;
    int exit_status;
    int termination_type;
};
void PrintTo(const BreakReturn& c, std::ostream* os) { *os << c.name; }

class CtrlCHandler : public ::testing::TestWithParam<BreakReturn> {};

TEST_P(CtrlCHandler, ReturnsAsDosTakesIt) {
    TempDrive drive;
    Machine m{small_config()};
    m.mount_folder('C', drive.dir().string());
    drive.com("BREAK", std::string(R"(
        mov dx, handler
        mov ax, 2523h
        int 21h
        mov bp, sp
        mov ah, 8
        int 21h              ; Ctrl-C, then q
        cmp sp, bp
        jne bad              ; the stack is as it was before the call
        mov ah, 4Ch          ; status: the key read
        int 21h
    bad:
        mov ax, 4CFFh
        int 21h
    handler:
    )") + GetParam().handler);
    m.set_input("\x03q");
    auto r = m.run("C:\\BREAK.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, GetParam().exit_status);
    EXPECT_EQ(r.termination_type, GetParam().termination_type);
    EXPECT_EQ(r.console_output.substr(0, 4), "^C\r\n");
}

INSTANTIATE_TEST_SUITE_P(Kernel, CtrlCHandler, ::testing::Values(
    BreakReturn{"IretRunsTheCallAgain", "iret", 'q', 0},
    BreakReturn{"RetfWithTheCarryClearRunsTheCallAgain", "clc\nretf", 'q', 0},
    BreakReturn{"RetfWithTheCarrySetEndsTheProgram", "stc\nretf", 0, 1}),
    [](const ::testing::TestParamInfo<BreakReturn>& i) { return std::string(i.param.name); });

TEST_F(Fixture, ResidentProgramKeepsMemoryAndVector) {
    drive.com("TSR", R"(
        mov dx, handler
        mov ax, 2560h
        int 21h
        mov dx, 20h        ; paragraphs to keep
        mov ax, 3105h
        int 21h
    handler:
        mov ax, 1234h
        iret
    )");
    drive.com("USE", R"(
        int 60h
        cmp ax, 1234h
        jne bad
        mov ax, 4D00h
        int 21h            ; status of the previous program
        mov ah, 4Ch
        int 21h
    bad:
        mov ax, 4CFFh
        int 21h
    )");
    auto r = m.run("C:\\TSR.COM");
    EXPECT_EQ(r.reason, StopReason::resident);
    EXPECT_EQ(r.exit_status, 5);
    EXPECT_EQ(r.termination_type, 3);
    bool kept = false;
    for (auto& b : m.memory_blocks())
        if (b.segment == r.psp) kept = b.paragraphs == 0x20 && b.owner == r.psp;
    EXPECT_TRUE(kept);
    auto u = m.run("C:\\USE.COM");
    EXPECT_EQ(u.exit_status, 5);
    EXPECT_GT(u.psp, r.psp);
}

// Bad programs: clear errors or a bounded stop, never a hang.
TEST_F(Fixture, BadProgramsStopCleanly) {
    drive.put("MZ.COM", std::string("MZ") + std::string(100, '\0'));
    drive.put("BIG.COM", std::string(65281, '\x90'));
    drive.com("SPIN", "jmp $");
    drive.com("DEAD", "cli\nhlt");
    drive.com("BADOP", "db 0Fh, 0FFh");
    MachineConfig c = small_config();
    c.max_instructions = 1'000'000;
    Machine mm(c);
    mm.mount_folder('C', drive.dir().string());
    struct Case { const char* prog; StopReason reason; const char* text; };
    const Case cases[] = {
        {"C:\\MZ.COM", StopReason::load_error, "MZ"},
        {"C:\\BIG.COM", StopReason::load_error, "65280"},
        {"C:\\NONE.COM", StopReason::load_error, "not found"},
        {"C:\\SPIN.COM", StopReason::instruction_limit, "limit"},
        {"C:\\DEAD.COM", StopReason::halted, "HLT"},
        {"C:\\BADOP.COM", StopReason::cpu_error, "CPU"},
    };
    for (const auto& k : cases) {
        auto r = mm.run(k.prog);
        EXPECT_EQ(r.reason, k.reason) << k.prog << ": " << r.error;
        EXPECT_NE(r.error.find(k.text), std::string::npos) << r.error;
    }
    // The machine still runs programs after all that, with its memory back.
    drive.com("OK", "mov ax,4C2Ah\nint 21h");
    EXPECT_EQ(mm.run("C:\\OK.COM").exit_status, 42);
    EXPECT_EQ(mm.memory_blocks().back().owner, 0);
}

// A program that catches its divide errors with its own int 0 handler gets
// every one of them there, as on a 386 in real mode (the engine must not
// take the second for a double fault and the third for a shutdown), and
// ends as it says; its memory comes back.
TEST_F(Fixture, RepeatedDivideErrorsEachReachTheProgramsHandler) {
    drive.com("DIV3", R"(
        xor ax, ax
        mov es, ax
        mov word [es:0], handler
        mov [es:2], cs
        mov cx, 5
    again:
        mov ax, 1
        xor dx, dx
        xor bx, bx
        div bx
        loop again
        mov al, [count]
        mov ah, 4Ch
        int 21h
    handler:
        inc byte [cs:count]
        push bp
        mov bp, sp
        add word [bp+2], 2      ; past the two bytes of DIV BX
        pop bp
        iret
    count db 0
    )");
    auto before = m.memory_blocks();
    auto r = m.run("C:\\DIV3.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 5);
    EXPECT_EQ(m.statistics().interrupts.count(8), 0u);
    EXPECT_EQ(m.memory_blocks().size(), before.size());
    drive.com("OK", "mov ax,4C2Ah\nint 21h");
    EXPECT_EQ(m.run("C:\\OK.COM").exit_status, 42);
}

// HLT after prefixes waits for the next interrupt as HLT does (the clock
// jumps to the next tick) and the program goes on behind it.
TEST_F(Fixture, PrefixedHltWaitsLikeHlt) {
    drive.com("PHLT", R"(
        xor ax, ax
        mov es, ax
        mov bx, [es:46Ch]
        sti
        db 2Eh, 0F4h           ; cs hlt
        db 26h, 3Eh, 0F4h      ; es ds hlt
        mov ax, [es:46Ch]
        sub ax, bx
        mov ah, 4Ch
        int 21h
    )");
    auto r = m.run("C:\\PHLT.COM");
    ASSERT_EQ(r.reason, StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 2);
}

// A program that stores new bytes over code it has run many times (so that
// its translation is hot) runs the new bytes: in the block that is running,
// in another block, and by a string move. The same on a page that held only
// data until the program copied the routine there (stores to such a page are
// let through without the check for code until code is compiled there): 64
// KiB above the program, written, then the routine copied in and called far.
struct StoredCodeCase {
    const char* name;
    const char* routine;  // returns AL = 7 until patched, then 42 when BL = 42
    const char* patch;
    bool on_a_data_page;
};
void PrintTo(const StoredCodeCase& c, std::ostream* os) { *os << c.name; }

class StoredOverCode : public testing::TestWithParam<StoredCodeCase> {};

TEST_P(StoredOverCode, RunsTheNewBytes) {
    const StoredCodeCase& c = GetParam();
    // Where the routine is and how it is called.
    std::string setup, call = "call routine";
    if (c.on_a_data_page) {
        setup = R"(
        mov ax, cs
        add ax, 1000h
        mov es, ax
        mov [far_routine + 2], ax
        xor di, di
        xor ax, ax
        mov cx, 256
        cld
        rep stosw
        mov byte [es:200h], 1
        mov si, routine
        xor di, di
        mov cx, routine_end - routine
        rep movsb
        )";
        call = "call far [far_routine]";
    }
    TempDrive drive;
    drive.com("PATCH", setup + R"(
        mov cx, 1000
    warm:
        mov bl, 7
        )" + call + R"(
        cmp al, 7
        jne bad
        loop warm
    )" + c.patch + R"(
        mov bl, 42
        )" + call + R"(
        mov ah, 4Ch
        int 21h
    bad:
        mov ax, 4C01h
        int 21h
    far_routine dw 0, 0
    routine:
    )" + c.routine + R"(
    routine_end:
    )");
    Machine m{small_config()};
    m.mount_folder('C', drive.dir().string());
    auto r = m.run("C:\\PATCH.COM");
    EXPECT_EQ(r.exit_status, 42) << r.error;
}

INSTANTIATE_TEST_SUITE_P(SelfModifyingCode, StoredOverCode, testing::Values(
    StoredCodeCase{"IntoTheRunningBlock", "mov byte [next+1], bl\nnext:\nmov al, 0\nret", "", false},
    StoredCodeCase{"OverAnotherBlock", "mov al, 7\nret", "mov byte [routine+1], 42", false},
    StoredCodeCase{"ByAStringMove", "mov al, 7\nret",
                   "mov si, fresh\nmov di, routine\nmov cx, 3\ncld\nrep movsb\njmp short after\n"
                   "fresh:\nmov al, 42\nret\nafter:", false},
    StoredCodeCase{"OnADataPageIntoTheRunningBlock",
                   "mov byte [cs:next - routine + 1], bl\nnext:\nmov al, 0\nretf", "", true},
    StoredCodeCase{"OnADataPageOverAnotherBlock", "mov al, 7\nretf", "mov byte [es:1], 42", true},
    StoredCodeCase{"OnADataPageByAStringMove", "mov al, 7\nretf",
                   "mov si, fresh\nxor di, di\nmov cx, 3\ncld\nrep movsb\njmp short after\n"
                   "fresh:\nmov al, 42\nretf\nafter:", true}),
    [](const testing::TestParamInfo<StoredCodeCase>& info) { return std::string(info.param.name); });

TEST(KeyScript, Escapes) {
    auto k = pcsim::parse_key_script("a\\r\\k3B\\x80\\c\\\\");
    ASSERT_EQ(k.size(), 6u);
    EXPECT_EQ(k[0].ascii, 'a');
    EXPECT_EQ(k[1].ascii, 0x0D);
    EXPECT_EQ(k[2].ascii, 0);
    EXPECT_EQ(k[2].scan, 0x3B);
    EXPECT_EQ(k[3].ascii, 0x80);
    EXPECT_EQ(k[4].ascii, 3);
    EXPECT_EQ(k[5].ascii, '\\');
    EXPECT_THROW(pcsim::parse_key_script("\\q"), std::invalid_argument);
    EXPECT_THROW(pcsim::parse_key_script("\\xZ1"), std::invalid_argument);
    EXPECT_THROW(pcsim::parse_key_script("\\k4"), std::invalid_argument);
}

}  // namespace
