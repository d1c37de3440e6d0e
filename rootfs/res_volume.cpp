// Volume access: the mount table, relative positioning of the volume handle,
// transfers with the critical-error course, and the volume header.
#include "rootfs/volume.h"

namespace rootfs {

extern "C" {
// Word alignment is all they need (the compiler would align large data to
// 32 bytes, which costs resident bytes).
__attribute__((aligned(4))) mount_record rootfs_mount;
__attribute__((aligned(4))) rfs::directory_entry rootfs_scratch;
}

namespace {

// The table slot mount() was copied from.
far_ptr current_record;

// Set while mount() holds the record that find_mount last found, as it
// stands in the table (every request that finds a record writes it back
// when it ends): the next request on the same drive then starts from that
// copy without reading the table again. A mount takes a free record, which
// may serve a drive an earlier record serves too, and an aborted request
// writes its record back before int 23h, which may not return: both clear
// the mark.
bool record_current;

// The stack pointer while int 23h runs: a handler that ends with RETF
// leaves the flags word behind on the stack.
uint16_t break_sp;

bool position_lost() { return mount().flags & flag_position_lost; }

// Seeks the handle; mode 0 from the start, 1 from the current position.
void seek_handle(uint8_t mode, int32_t distance)
{
    uint32_t d = static_cast<uint32_t>(distance);
    if (kernel_call(static_cast<uint16_t>(0x4200 | mode), mount().handle, static_cast<uint16_t>(d >> 16),
                    static_cast<uint16_t>(d))
            .failed)
        mount().flags |= flag_position_lost;
}

// One kernel read (AX 3F00h) or write (4000h): the count moved, or FFFFh.
uint16_t transfer(uint16_t function, far_ptr buffer, uint16_t count)
{
    kernel_answer a = kernel_call_ds(function, mount().handle, count,
                                     buffer.off, buffer.seg);
    return a.failed ? result_failed : a.ax;
}

// Puts the handle back where the record says it stands. Only bytes 0 and 64
// may be sought absolutely, and a failed transfer leaves the handle
// anywhere, so the way back starts at byte 0.
void reseat_handle()
{
    uint32_t block = mount().position_block;
    uint32_t offset = mount().position_offset;
    rewind_volume();
    seek_block(block);
    if (offset != 0)
        skip_bytes(static_cast<uint16_t>(offset));
}

// The constants for AX and CX are loaded inside the asm statements below:
// a 16-bit move takes 3 bytes, where the compiler would load 32 bits with
// 6.
uint8_t disk_status()
{
    uint16_t ax;
    asm volatile("movw $0x0100, %%ax\n\t"
                 "int $0x13"
                 : "=a"(ax)
                 : "d"(static_cast<uint16_t>(state().status_drive))
                 : "memory", "cc");
    return static_cast<uint8_t>(ax);
}

uint8_t ask_critical_error_routine(uint16_t ax, uint16_t code)
{
    // The routine is the kernel's: it may change any register, the upper
    // half of ESP included. Its answer goes into the saved EAX through BP
    // (which POPAD then restores), and ESP is made whole again for the
    // compiled code, which addresses through it.
    asm volatile("pushal\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "lcallw *%%cs:rootfs_state+8\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "movw %%sp, %%bp\n\t"
                 "movw %%ax, 28(%%bp)\n\t"
                 "popal\n\t"
                 "movzwl %%sp, %%esp"
                 : "+a"(ax)
                 : "D"(code)
                 : "memory", "cc");
    return static_cast<uint8_t>(ax);
}

enum : uint8_t { answer_ignore = 0, answer_retry = 1, answer_abort = 2 };

// Abort: int 23h, whose handler may end the program and with it this
// request, which then never returns. So the record goes back to the table
// first as such a request must leave it: the handle's place unknown (the
// next request rewinds), the current directory the caller's and to be
// worked out again (a lookup of this request may have stopped half way),
// and no walk cursor, and the kernel's code taken. A handler may also come
// back, with IRET or with RETF; the stack pointer is put back either way,
// and the request ends as failed.
void raise_break()
{
    mount_record& m = mount();
    // Cleared here too: a request that never returns would leave it
    // pointing into a stack the next request reuses.
    if (located_from)
        set_directory(located_from);
    located_from = nullptr;
    m.flags |= flag_position_lost | flag_chain_pending;
    drop_cursor();
    store_mount();
    record_current = false;
    // The code is the routine's now: a request that never returns must not
    // leave it for the next one, whose transfers would count it as their
    // own. One that does return gives it back to the kernel.
    uint8_t code = state().last_error;
    state().last_error = 0;
    asm volatile("pushal\n\t"
                 "pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %%sp, %%cs:%[sp]\n\t"
                 "int $0x23\n\t"
                 "movw %%cs, %%ax\n\t"
                 "movw %%ax, %%ss\n\t"
                 "movw %%cs:%[sp], %%sp\n\t"
                 "popw %%es\n\t"
                 "popw %%ds\n\t"
                 "popal\n\t"
                 "movzwl %%sp, %%esp"
                 : [sp] "=m"(break_sp)
                 :
                 : "memory", "cc");
    state().last_error = code;
}

uint16_t move_bytes(uint16_t function, far_ptr buffer, uint16_t count)
{
    uint16_t result;
    for (;;) {
        // After a refused seek the handle is not where the data are: the
        // transfer fails with the seek's code instead of reading or
        // writing at the wrong place.
        result = position_lost() ? result_failed : transfer(function, buffer, count);
        // A code the kernel has not taken yet counts as well as this one's.
        if (state().last_error == 0 || (mount().flags & flag_file_backed))
            break;
        uint8_t code = map_disk_status(disk_status());
        uint8_t answer = ask_critical_error_routine(static_cast<uint16_t>(0x7E00 + mount().drive), code);
        if (answer == answer_retry) {
            state().last_error = 0;
            reseat_handle();
            continue;
        }
        if (answer == answer_ignore)
            state().last_error = 0;
        else if (answer == answer_abort)
            raise_break();
        break;
    }
    if (result != result_failed)
        advance_position(result);
    else
        reseat_handle();
    return result;
}

}  // namespace

// --- the mount table ---------------------------------------------------------

namespace {

// The first record, in table order, that is free (drive 100h) or in use
// and serving `drive`; copied into mount(). The drive byte and the flags
// byte behind it are read as one word: bit 8 is the in-use flag, so a free
// record has it clear and a record serving drive d reads 100h | d in the
// low 9 bits.
bool find_record(uint16_t drive)
{
    static_assert(offsetof(mount_record, flags) == offsetof(mount_record, drive) + 1 && flag_in_use == 1);
    uint16_t want = drive ^ 0x100;
    uint16_t mask = drive > 0xFF ? 0x100 : 0x1FF;
    far_ptr& slot = current_record;
    slot = state().mount_table;
    set_fs(slot.seg);
    for (uint8_t n = mount_records; n != 0; --n, slot.off += mount_record_size) {
        if ((rdfs16(slot.off + offsetof(mount_record, drive)) & mask) == want) {
            far_copy_in(&mount(), slot, sizeof(mount_record));
            return true;
        }
    }
    return false;
}

}  // namespace

bool find_mount(uint8_t drive)
{
    if (record_current && mount().drive == drive && (mount().flags & flag_in_use))
        return true;
    return record_current = find_record(drive);
}

bool find_free_mount()
{
    record_current = false;
    return find_record(0x100);
}

uint16_t mount_slot()
{
    return current_record.off;
}

void store_mount()
{
    far_copy_out(current_record, &mount(), sizeof(mount_record));
}

// --- positioning ---------------------------------------------------------------

uint32_t block_shift()
{
    return static_cast<uint32_t>(__builtin_ctzl(mount().block_size));
}

uint32_t volume_limit()
{
    return mount().header.total_blocks_high ? 0xFFFFFFFFu : mount().header.total_blocks;
}

void rewind_volume()
{
    mount().flags &= static_cast<uint8_t>(~flag_position_lost);
    seek_handle(0, 0);
    mount().position_block = 0;
    mount().position_offset = 0;
}

void seek_block(uint32_t target)
{
    mount_record& m = mount();
    // From an unknown place the way starts at byte 0.
    if (position_lost())
        rewind_volume();
    seek_handle(1, -static_cast<int32_t>(m.position_offset));
    // The distance as a direction and an unsigned number of blocks: a
    // volume may have 2^31 blocks or more, and a signed difference of two
    // block numbers would then point the wrong way.
    bool backward = target < m.position_block;
    uint32_t blocks = target - m.position_block;
    if (backward)
        blocks = -blocks;
    // Seek in steps that double while the distance halves, so a move of d
    // blocks takes about log2(d) seeks, none of 2^31 bytes or more: `steps`
    // of `step` bytes, then the blocks the halving dropped, which are the
    // low bits of the distance in bytes below the step.
    uint32_t step = m.block_size;
    uint32_t steps = blocks;
    while (steps > 1 && step < 0x40000000u) {
        step <<= 1;
        steps >>= 1;
    }
    uint32_t rest = (blocks * m.block_size) & (step - 1);
    if (backward) {
        step = -step;
        rest = -rest;
    }
    for (; steps != 0; --steps)
        seek_handle(1, static_cast<int32_t>(step));
    if (rest != 0)
        seek_handle(1, static_cast<int32_t>(rest));
    m.position_block = target;
    m.position_offset = 0;
}

void skip_bytes(uint16_t n)
{
    seek_handle(1, n);
    advance_position(n);
}

void advance_position(uint16_t n)
{
    mount_record& m = mount();
    // Blocks are at most 32768 bytes, so the offset and the blocks a move
    // of n bytes passes all fit in 16 bits.
    uint16_t size = static_cast<uint16_t>(m.block_size);
    uint16_t mask = size - 1;
    uint16_t blocks = n >> block_shift();
    uint16_t offset = static_cast<uint16_t>(m.position_offset) + (n & mask);
    if (offset > size) {
        offset &= mask;
        ++blocks;
    }
    m.position_block += blocks;
    m.position_offset = offset;
}

// --- transfers -------------------------------------------------------------------

uint16_t read_volume(far_ptr buffer, uint16_t count)
{
    return move_bytes(0x3F00, buffer, count);
}

uint16_t write_volume(far_ptr buffer, uint16_t count)
{
    if (count == 0)
        return 0;
    return move_bytes(0x4000, buffer, count);
}

uint8_t map_disk_status(uint8_t status)
{
    static const uint8_t beyond_map[][2] = {{0x10, 0x04}, {0x40, 0x06}, {0x80, 0x02}, {0xAA, 0x02}};
    if (status >= 0x01 && status <= 0x0C)
        return state().status_map[status - 1];
    for (const auto& row : beyond_map)
        if (row[0] == status)
            return row[1];
    return 0x0C;
}

// --- the volume header -------------------------------------------------------------

uint16_t load_header()
{
    mount_record& m = mount();
    seek_handle(0, rfs::header_offset);
    // A plain read: the header of a volume being mounted is no case for the
    // critical-error routine. It goes straight into the record (in this
    // segment, which DS names): only a record whose header has never loaded
    // comes here (a new mount, or prepare_volume before the first load), and
    // until one loads, block_size stays 0 and no request looks at the
    // header.
    kernel_answer read = kernel_call(0x3F00, m.handle, rfs::header_size, near_offset(&m.header));
    const rfs::volume_header& h = m.header;
    // Every block computation is a shift by the block size; nonsense here
    // would send the driver anywhere on the disk. Both factors must be
    // powers of two, which is the same as their product being one, and the
    // block must hold block 0's header but stay below 65536 bytes.
    uint32_t size = static_cast<uint32_t>(h.bytes_per_sector) * h.sectors_per_block;
    if (!read.failed && read.ax == rfs::header_size) {
        // A code the kernel has not taken yet fails the load as it is.
        if (state().last_error != 0)
            return result_failed;
        if ((size & (size - 1)) == 0 && size - rfs::min_block_size <= rfs::max_block_size - rfs::min_block_size) {
            m.block_size = size;
            drop_cursor();
            rewind_volume();
            // A chain set before the header was there is still the
            // caller's current directory: set_directory has marked it
            // pending, and it is worked out at the next lookup, so that
            // every request works in the directory get_directory reports.
            // (Only a lookup clears the mark, and none runs before the
            // first header is loaded.)
            m.directory_block = 0;
            report_geometry();
            return 0;
        }
    }
    state().last_error = error_invalid_data;
    return result_failed;
}

uint16_t write_header()
{
    rewind_volume();
    skip_bytes(rfs::header_offset);
    return write_volume(near_far(&mount().header), rfs::header_size) == rfs::header_size ? 0 : result_failed;
}

void report_geometry()
{
    // Built in scratch(), which holds nothing the request still needs.
    struct report {
        uint8_t drive;
        uint8_t unset;
        uint16_t bytes_per_sector;
        uint32_t total_blocks;
    };
    report& r = *reinterpret_cast<report*>(&scratch());
    r.drive = mount().drive;
    r.bytes_per_sector = mount().header.bytes_per_sector;
    r.total_blocks = mount().header.total_blocks;
    asm volatile("movw $0x6A00, %%ax\n\t"
                 "movw $7, %%cx\n\t"
                 "int $0x21"
                 :
                 : "D"(near_offset(&r)), "m"(r)
                 : "memory", "cc", "ax", "bx", "cx", "dx");
}

uint16_t prepare_volume()
{
    if (mount().directory_block == no_directory)
        return load_header();
    return 0;
}

}  // namespace rootfs
