// The kernel's start: the console, the vectors it owns, the clock, the boot
// disk, the RAM drive and the programs' arena behind the kernel, the drives,
// then the first program.
#include "kernel/core/files.h"

extern "C" char __kernel_end[];

namespace {
// 16 KiB of RAM drive: room for the command interpreter's pipe files.
constexpr uint16_t kRamDriveParagraphs = 0x400;

void set_vector(uint8_t v, void (*handler)())
{
    poke16(0, uint16_t(v * 4), uint16_t(uintptr_t(handler)));
    poke16(0, uint16_t(v * 4 + 2), kKernelSeg);
}
}  // namespace

extern "C" [[noreturn]] void kernel_main(uint8_t drive)
{
    console_init();
    cli();
    set_vector(0x00, int0_entry);
    set_vector(0x20, int20_entry);
    set_vector(0x21, int21_entry);
    set_vector(0x22, int22_entry);
    set_vector(0x23, int23_default);
    set_vector(0x24, int24_default);
    sti();
    clock_init();
    disk_init(drive);

    uint16_t kernel_end = uint16_t(kKernelSeg + (uint16_t(uintptr_t(__kernel_end)) + 15) / 16);
    biosregs r;
    initregs(&r);
    intcall(0x12, &r, &r);
    uint16_t top = uint16_t(r.ax * 64);
    ram_fs_init(kernel_end, kRamDriveParagraphs);
    arena_init(uint16_t(kernel_end + kRamDriveParagraphs), top);

    files_init();
    if (uint16_t e = boot_fs_init()) {
        con_write(e == kErrBadFormat ? "No boot drive behind the kernel" : "Cannot read the boot drive");
        con_write("; the system is halted.\r\n");
        for (;;)
            asm volatile("cli; hlt");
    }
    drives[2].ops = &boot_fs_ops;
    drives[25].ops = &ram_fs_ops;
    current_drive = 2;
    kernel_main_loop();
}
