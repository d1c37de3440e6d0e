// The machine's devices and firmware seen by a program (an ATA command's
// interrupt through the 8259 pair and the BIOS handler, the keyboard and
// busy services), and the front end's answers to bad input.
#include <gtest/gtest.h>

#include <cstdio>

#include "asm.h"
#include "cli.h"
#include "devices/ata.h"
#include "devices/pic.h"
#include "pcsim/machine.h"

namespace {

// Sends IDENTIFY DEVICE to the primary master, halts until its interrupt has
// come through vector 76h, reads the data; ends with the interrupt count.
const char* const kIdentify = R"(
        cli
        xor ax, ax
        mov es, ax
        mov ax, [es:76h*4]
        mov [old], ax
        mov ax, [es:76h*4+2]
        mov [old+2], ax
        mov word [es:76h*4], handler
        mov [es:76h*4+2], cs
        mov dx, 1F6h
        mov al, 0A0h
        out dx, al
        mov dx, 1F7h
        mov al, 0ECh
        out dx, al
        sti
    idle:
        hlt
        cmp byte [count], 0
        je idle
        mov dx, 1F7h
        in al, dx
        mov [status], al
        push ds
        pop es
        mov di, buf
        mov cx, 256
        mov dx, 1F0h
        rep insw
        mov al, [count]
        mov ah, 4Ch
        int 21h
    handler:
        inc byte [cs:count]
        jmp far [cs:old]
    old dd 0
    count db 0
    status db 0
    buf times 512 db 0FFh
    )";

// IDENTIFY DEVICE on the primary master: the program halts until IRQ 14
// arrives through vector 76h, chains to the BIOS handler (which sends the
// EOIs) and reads the 256 words.
TEST(MachineIo, AtaInterruptThroughVector76h) {
    TempDrive drive;
    drive.put("hd.img", std::string(1 << 20, '\0'));
    drive.com("IDENT", kIdentify);
    pcsim::MachineConfig cfg;
    cfg.max_instructions = 10'000'000;
    cfg.ata[0][0] = {pcsim::AtaUnitConfig::disk, (drive.dir() / "hd.img").string()};
    pcsim::Machine m(cfg);
    m.mount_folder('C', drive.dir().string());
    auto r = m.run("C:\\IDENT.COM");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.exit_status, 1);
    EXPECT_EQ(m.statistics().irqs_delivered, 1u);
    EXPECT_EQ(m.pic().isr(0), 0);
    EXPECT_EQ(m.pic().isr(1), 0);
    std::string img = drive.get("IDENT.COM");
    uint16_t buf = uint16_t(0x100 + img.size() - 512);
    uint8_t status = m.read8(r.psp, uint16_t(buf - 1));
    EXPECT_EQ(status & 0x89, 0x08);  // not busy, data ready, no error
    EXPECT_EQ(m.read16(r.psp, buf) & 0x8000, 0);  // an ATA device, not ATAPI
    EXPECT_EQ(m.statistics().port_reads.at(0x1F0), 256u);
    EXPECT_LT(r.instructions, 5000u);  // the halt skipped ahead to the device
}

TEST(MachineIo, KeyboardAndBusyServices) {
    TempDrive drive;
    drive.com("KBD", R"(
        mov ah, 1
        int 16h
        jz none
        mov ah, 0
        int 16h
        mov [key], ax
        mov ah, 0
        int 16h
        mov [key2], ax
        mov ax, 9000h
        int 15h
        sbb al, al
        mov [busy], al
        mov ah, 1
        int 16h              ; nothing left: ZF set
        lahf
        mov [zf], ah
        mov ax, 4C00h
        int 21h
    none:
        mov ax, 4C01h
        int 21h
    key dw 0
    key2 dw 0
    busy db 5
    zf db 0
    )");
    for (bool timeout : {false, true}) {
        pcsim::Machine m;
        m.mount_folder('C', drive.dir().string());
        m.set_busy_timeout(timeout);
        m.add_keys(pcsim::parse_key_script("\\r\\k50"));
        auto r = m.run("C:\\KBD.COM");
        ASSERT_EQ(r.exit_status, 0) << r.error;
        std::string img = drive.get("KBD.COM");
        uint16_t data = uint16_t(0x100 + img.size() - 6);
        EXPECT_EQ(m.read16(r.psp, data), 0x1C0D);
        EXPECT_EQ(m.read16(r.psp, data + 2), 0x5000);
        EXPECT_EQ(m.read8(r.psp, data + 4), timeout ? 0xFF : 0x00);
        EXPECT_EQ(m.read8(r.psp, data + 5) & 0x40, 0x40);
    }
}

TEST(FrontEnd, RunsProgramsAndRefusesBadInput) {
    TempDrive drive;
    drive.com("SAY", "mov ah,9\nmov dx,m\nint 21h\nmov ax,4C05h\nint 21h\nm db 'said$'");
    drive.com("SPIN", "jmp $");
    drive.com("ASK", "mov ah,8\nint 21h\nmov ah,4Ch\nint 21h");
    drive.put("MZ.COM", "MZ" + std::string(64, '\0'));
    std::string c = "--drive C=" + drive.dir().string() + " ";
    struct Case { std::string args; int status; std::string text; };
    const Case cases[] = {
        {c + "SAY", 5, "said"},
        {c + "--run SAY --run \"ASK x\" --input A", 'A', "said"},
        {c + "--input '' ASK", 0, "input exhausted"},
        {c + "MZ", 125, "MZ executable"},
        {c + "MISSING", 125, "not found"},
        {c + "--max-instructions 100000 SPIN", 124, "instruction limit"},
        {c + "--disk 0=/nonexistent.img SAY", 2, "cannot open disk image"},
        {c + "--cdrom 1:0=/nonexistent.iso SAY", 2, "cannot open image"},
        {c + "--cdrom 3:0=x.iso SAY", 2, "CHANNEL:UNIT"},
        {c + "--trace bogus SAY", 2, "unknown trace switch"},
        {c + "--input '\\q' SAY", 2, "escape"},
        {"--drive C=/nonexistent SAY", 2, "not a folder"},
    };
    for (const auto& k : cases) {
        auto r = run_cli(k.args);
        EXPECT_EQ(r.status, k.status) << k.args << "\n" << r.output;
        EXPECT_NE(r.output.find(k.text), std::string::npos) << k.args << "\n" << r.output;
    }
}

// The devices' fault knobs are reachable through the machine: a dropped
// interrupt leaves the program halted until the watchdog, and a failed
// command shows ERR with ABRT once its interrupt arrives.
TEST(MachineIo, AtaFaultsThroughTheMachine) {
    TempDrive drive;
    drive.put("hd.img", std::string(1 << 20, '\0'));
    drive.com("IDENT", kIdentify);
    std::string img = drive.get("IDENT.COM");
    uint16_t status_at = uint16_t(0x100 + img.size() - 513);
    struct Case {
        const char* name;
        void (*inject)(pcsim::AtaFaults&);
        pcsim::StopReason reason;
        uint8_t status_mask, status;
    };
    const Case cases[] = {
        {"dropped", [](pcsim::AtaFaults& f) { f.drop_irqs = 1; }, pcsim::StopReason::instruction_limit, 0, 0},
        {"failed", [](pcsim::AtaFaults& f) { f.fail_next = pcsim::AtaFaults::Failure{}; },
         pcsim::StopReason::exited, 0x89, 0x01},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pcsim::MachineConfig cfg;
        cfg.max_instructions = 2'000'000;
        cfg.ata[0][0] = {pcsim::AtaUnitConfig::disk, (drive.dir() / "hd.img").string()};
        pcsim::Machine m(cfg);
        m.mount_folder('C', drive.dir().string());
        c.inject(m.ata_channel(0).device(0)->faults);
        auto r = m.run("C:\\IDENT.COM");
        EXPECT_EQ(r.reason, c.reason) << r.error;
        if (c.reason == pcsim::StopReason::exited) {
            EXPECT_EQ(m.read8(r.psp, status_at) & c.status_mask, c.status);
            EXPECT_EQ(m.ata_channel(0).device(0)->faults.fail_next, std::nullopt);
        } else {
            EXPECT_EQ(m.statistics().irqs_delivered, 0u);
        }
    }
}

}  // namespace
