// Installation of the driver: allocates the mount table, registers with the
// kernel, looks for the root volume on the disk named on the command line,
// and terminates keeping only the resident part.
#include <stdio.h>
#include <string.h>

#include "platform/dos.h"
#include "rootfs/resident.h"

extern "C" char __resident_end[];

namespace {

using namespace rootfs;

constexpr int exit_resident = 0;
constexpr int exit_failed = 1;
constexpr uint16_t no_drive = 0xFFFF;

// Leading white space, one optional sign, decimal digits accumulated in 16
// bits; the disk number is the low byte ("-1" gives 255, "abc" gives 0).
uint8_t parse_disk_number(const char* text)
{
    while (*text == ' ' || (*text >= '\t' && *text <= '\r'))
        ++text;
    bool negative = false;
    if (*text == '+' || *text == '-')
        negative = *text++ == '-';
    uint16_t value = 0;
    while (*text >= '0' && *text <= '9')
        value = static_cast<uint16_t>(value * 10 + (*text++ - '0'));
    if (negative)
        value = static_cast<uint16_t>(-value);
    return static_cast<uint8_t>(value);
}

bool kernel_call_failed(biosregs& r)
{
    if (dos_call(r))
        return false;
    state().last_error = r.al;
    return true;
}

// The kernel's mount call: the drive index it assigned, or FFFFh.
uint16_t kernel_mount(uint8_t disk, uint8_t flags, far_ptr name)
{
    uint8_t request[16] = {disk, flags, 0x00, 0x02, 0xFF, 0xFF, 0xFF, 0xFF};
    biosregs r;
    initregs(&r);
    r.ax = 0x6A00;
    r.cx = 4;
    r.di = near_offset(request);
    r.dx = name.seg;
    r.bx = name.off;
    return kernel_call_failed(r) ? no_drive : r.ax;
}

void release_raw_mount(uint8_t drive)
{
    biosregs r;
    initregs(&r);
    r.ax = 0x6A00;
    r.cx = 5;
    r.dx = get_ds();
    r.bx = near_offset(&drive);
    kernel_call_failed(r);
}

// Whether the raw volume of `letter` carries the signature: all nine bytes,
// compared from the last towards the first.
bool signature_present(uint16_t handle)
{
    biosregs r;
    initregs(&r);
    r.ax = 0x4200;
    r.bx = handle;
    r.dx = rfs::signature_offset;
    kernel_call_failed(r);
    char found[rfs::signature_size];
    initregs(&r);
    r.ah = 0x3F;
    r.bx = handle;
    r.cx = sizeof found;
    r.dx = near_offset(found);
    if (kernel_call_failed(r) || r.ax != sizeof found)
        return false;
    for (int i = sizeof found - 1; i >= 0; --i)
        if (found[i] != state().volume_signature[i])
            return false;
    return true;
}

bool search_root_volume(uint8_t disk)
{
    printf("Searching rootfs filesystem from disk %u\n", disk);
    uint16_t drive = kernel_mount(disk, 0x00, far_ptr{0, 0});
    if (drive == no_drive) {
        printf("Error\n");
        return false;
    }
    char letter = static_cast<char>('A' + drive);
    state().raw_volume_name[4] = letter;
    printf("Mounted offset 0 of disk %u to mountpoint %c\n", disk, letter);
    biosregs r;
    initregs(&r);
    r.ax = 0x3D00;
    r.dx = near_offset(state().raw_volume_name);
    if (kernel_call_failed(r)) {
        state().last_error = 0;
        release_raw_mount(static_cast<uint8_t>(drive));
        return false;
    }
    uint16_t handle = r.ax;
    bool found = signature_present(handle);
    initregs(&r);
    r.ah = 0x3E;
    r.bx = handle;
    kernel_call_failed(r);
    // Released before the message, so the letter it names is free again.
    release_raw_mount(static_cast<uint8_t>(drive));
    if (!found) {
        printf("No KELVORIN signature found - unmounted %c...", letter);
        return false;
    }
    printf("Mounting root filesystem to mountpoint %c\n", letter);
    static const char filesystem[] = "RFS";
    kernel_mount(disk, 0x80, make_far(get_ds(), near_offset(filesystem)));
    return true;
}

// 125 paragraphs from the top of memory, so the table does not sit in the
// way of the programs that follow.
uint16_t allocate_mount_table()
{
    biosregs r;
    initregs(&r);
    r.ax = 0x5801;
    r.bx = 2;
    dos_call(r);
    initregs(&r);
    r.ah = 0x48;
    r.bx = mount_table_paragraphs;
    uint16_t segment = dos_call(r) ? r.ax : 0;
    initregs(&r);
    r.ax = 0x5801;
    r.bx = 0;
    dos_call(r);
    return segment;
}

bool register_driver()
{
    resident_state& s = state();
    biosregs r;
    initregs(&r);
    r.ax = 0x6A00;
    r.cx = 1;
    r.di = near_offset(s.entry_table);
    r.dx = get_ds();
    r.bx = near_offset(s.registration_record);
    if (kernel_call_failed(r))
        return false;
    initregs(&r);
    r.ah = 0x18;
    r.dx = get_ds();
    r.bx = near_offset(s.registration_record);
    dos_call(r);
    uint16_t routine_offset;
    memcpy(&routine_offset, s.registration_record, sizeof routine_offset);
    s.critical_error_routine = make_far(r.dx, routine_offset);
    return true;
}

[[noreturn]] void go_resident(uint16_t psp)
{
    fflush(stdout);
    biosregs r;
    initregs(&r);
    r.ah = 0x49;
    r.es = psp_env_segment(psp);
    dos_call(r);
    for (uint16_t handle = 3; handle-- > 0;) {
        initregs(&r);
        r.ah = 0x3E;
        r.bx = handle;
        dos_call(r);
    }
    // Offsets count from the prefix, so the end of the resident part in
    // paragraphs is the count to keep, prefix included.
    initregs(&r);
    r.ax = 0x3100;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__resident_end) >> 4);
    for (;;)
        dos_call(r);
}

}  // namespace

int main(int argc, char** argv)
{
    uint16_t psp = dos_psp_segment();
    // The driver's stack reaches down into the prefix, so its guard is
    // written before any request can run on it.
    rootfs_stack_guard = stack_guard_word;
    bool have_disk = argc == 2;
    uint8_t disk = have_disk ? parse_disk_number(argv[1]) : 0;
    printf("Installing rootfs filesystem driver v1.41.\n");

    uint16_t table = allocate_mount_table();
    if (table == 0) {
        printf("Error\n");
        return exit_failed;
    }
    resident_state& s = state();
    uint16_t cs = get_cs();
    s.scratch_entry.seg = cs;
    s.mount_table = make_far(table, 0);
    set_fs(table);
    for (uint16_t off = 0; off < mount_records * mount_record_size; ++off)
        wrfs8(0, off);
    // Slot k's entry is the common entry seen through segment CS + k.
    for (uint16_t slot = 0; slot < entry_slots; ++slot)
        if (s.entry_table[slot].off != 0)
            s.entry_table[slot].seg = static_cast<uint16_t>(cs + slot);
    if (have_disk && disk >= 0x80)
        s.status_drive = disk;

    if (!register_driver()) {
        printf("Error\n");
        return exit_failed;
    }
    printf("Installed rootfs driver.\n");
    bool mounted = have_disk && search_root_volume(disk);
    if (!mounted)
        printf("No partitions mounted.\n");
    printf("Done, going resident...\n");
    go_resident(psp);
}
