// The entry chain: walking it, finding an entry by its ordinal, resolving
// directory chains, counting free blocks, appending and unlinking entries,
// and time stamps.
#include "rootfs/volume.h"

namespace rootfs {

namespace {

// The 64-bit `parent` names the current directory.
bool in_current_directory(const rfs::directory_entry& e)
{
    return e.parent_high == 0 && e.parent == mount().directory_block;
}

bool is_last(const rfs::directory_entry& e)
{
    return e.next == 0 && e.next_high == 0;
}

uint16_t entry_transfer_result(uint16_t moved)
{
    return moved == rfs::entry_size ? 0 : result_failed;
}

}  // namespace

bool read_scratch_at(uint32_t block)
{
    seek_block(block);
    return read_volume(state().scratch_entry, rfs::entry_size) == rfs::entry_size;
}

uint16_t write_scratch_at(uint32_t block)
{
    seek_block(block);
    return entry_transfer_result(write_volume(state().scratch_entry, rfs::entry_size));
}

namespace {

// The walk along the chain: the block of the entry last read, 0 before the
// first; the link followed next is `next` in scratch(), that entry's link
// or, before the first, the header's first entry.
uint32_t walk_block;

// Kept out of line: four walks start here. The entry in scratch() is no
// longer needed by any of them.
__attribute__((noinline)) void start_walk()
{
    rewind_volume();
    walk_block = 0;
    scratch().next = mount().header.first_entry;
}

// Where the last successful lookup ended. A listing asks for the ordinals
// of one directory in rising order; each lookup carries on from here
// instead of walking the chain from its start again. The entries it passes
// are read exactly as a walk from the start would read them, so the
// answers are the same, damaged chains included.
struct walk_cursor {
    uint32_t block;      // entry block of the entry found
    uint32_t next;       // its link
    uint32_t ordinal;    // its ordinal...
    uint32_t directory;  // ...in this directory...
    uint16_t record;     // ...of the volume of this mount record; no_cursor: none
} cursor;

// No mount record lies at this offset of the table (a record is 80 bytes).
inline constexpr uint16_t no_cursor = 0xFFFF;

}  // namespace

const uint32_t* located_from;

void drop_cursor()
{
    cursor.record = no_cursor;
}

uint16_t next_entry()
{
    uint32_t target = scratch().next;
    if (target == 0)
        return walk_end;
    // Entry blocks rise along the chain and lie inside the volume; a link
    // that breaks this would loop forever or lead off the volume.
    if (target <= walk_block || target >= volume_limit() || !read_scratch_at(target))
        return walk_failed;
    walk_block = target;
    return 0;
}

uint16_t find_child(uint32_t ordinal)
{
    if (resolve_directory() != 0)
        return walk_failed;
    const mount_record& m = mount();
    walk_cursor& c = cursor;
    bool usable = c.record == mount_slot() && c.directory == m.directory_block && c.ordinal <= ordinal;
    uint16_t code;
    if (usable && c.ordinal == ordinal) {
        // The entry the cursor stands on, read again as the first step of
        // a walk. It passed the walk's tests when it was found, and nothing
        // they test has changed.
        walk_block = 0;
        scratch().next = c.block;
        code = next_entry();
    } else {
        // The in-directory entries still to pass before the one wanted.
        uint32_t skip = ordinal;
        if (usable) {
            walk_block = c.block;
            scratch().next = c.next;
            skip -= c.ordinal + 1;
        } else {
            start_walk();
        }
        while ((code = next_entry()) == 0) {
            if (in_current_directory(scratch()) && skip-- == 0) {
                c = {walk_block, scratch().next, ordinal, m.directory_block, mount_slot()};
                return 0;
            }
        }
    }
    if (code == walk_failed)
        drop_cursor();
    return code;
}

void set_directory(const uint32_t* chain)
{
    mount_record& m = mount();
    if (chain[0] == rfs::chain_end) {
        // Before the header is loaded, the record must keep saying so, or
        // the header would never be loaded.
        if (m.directory_block != no_directory)
            m.directory_block = 0;
        m.flags &= static_cast<uint8_t>(~flag_chain_pending);
    } else {
        m.flags |= flag_chain_pending;
    }
    for (unsigned i = 0; i < rfs::chain_slots; ++i)
        m.directory_chain[i] = chain[i];
}

uint16_t resolve_directory()
{
    mount_record& m = mount();
    if (!(m.flags & flag_chain_pending))
        return 0;
    // The chain is walked where it lies: the lookups below read the
    // directory block and the cursor, not the chain, and the record goes
    // back to the table only when the request ends. A step that fails cuts
    // the chain there.
    m.directory_block = 0;
    m.flags &= static_cast<uint8_t>(~flag_chain_pending);
    for (uint32_t* link = m.directory_chain;; ++link) {
        uint32_t ordinal = *link;
        if (ordinal == rfs::chain_end)
            return 0;
        // Seven ordinals and no terminator: the chain ends at the sixth.
        uint16_t code = link == &m.directory_chain[rfs::chain_slots - 1] ? walk_failed : find_child(ordinal);
        if (code != 0) {
            *link = rfs::chain_end;
            return code;
        }
        m.directory_block = m.position_block;
    }
}

uint32_t used_blocks()
{
    // 1 + ceil(size / block size), written so that no sum can overflow.
    uint32_t size = scratch().size;
    return 1 + (size >> block_shift()) + ((size & (mount().block_size - 1)) != 0);
}

uint16_t count_free(uint16_t& free_blocks)
{
    mount_record& m = mount();
    // Counted in 32 bits and reported saturated: a 16-bit count would wrap
    // on volumes of more than 65535 blocks.
    uint32_t count = volume_limit() - 1;
    uint16_t code = 0;
    if (m.header.first_entry != 0) {
        start_walk();
        while ((code = next_entry()) == 0) {
            uint32_t used = used_blocks();
            count = used > count ? 0 : count - used;
        }
    }
    free_blocks = count > 0xFFFF ? 0xFFFF : static_cast<uint16_t>(count);
    return code;
}

uint32_t append_entry(rfs::directory_entry& entry)
{
    mount_record& m = mount();
    drop_cursor();
    // The new entry goes into the largest free run of the volume, wherever
    // it lies along the chain (the later one on a tie): the run in front of
    // the first entry, between two entries, or behind the last. The file in
    // front of the run keeps the first half of it to grow into, the new
    // entry starts the second half; a directory in front never grows, so
    // the new entry goes right behind it. `before` is the entry the run
    // lies behind, 0 for the run in front of the first entry (the header
    // links to the new entry then); the new entry links to what followed.
    // Its ordinal counts the entries of the current directory in front of
    // it: the later entries of the directory move up by one, which the
    // kernel learns from that ordinal.
    const uint32_t limit = volume_limit();
    uint32_t before = 0, ordinal = 0, count = 0, candidate = rfs::first_entry_block;
    const uint32_t first = m.header.first_entry;
    uint32_t most_room = (first != 0 ? first : limit) - rfs::first_entry_block;
    // Block 1 must lie inside the volume, and a first entry in block 1
    // leaves no run in front of it. (A first entry out of the volume fails
    // the walk.)
    if (first == rfs::first_entry_block || limit <= rfs::first_entry_block)
        most_room = 0;
    entry.next = first;
    if (first != 0) {
        start_walk();
        do {
            if (next_entry() != 0)
                return rfs::chain_end;
            const rfs::directory_entry& e = scratch();
            if (in_current_directory(e))
                ++count;
            // Only room that is really there: an entry whose size claims
            // more blocks than lie before the next one has none behind it.
            // Unsigned throughout: room of 2^31 blocks or more is room. The
            // walk has checked that the end lies behind the entry.
            uint32_t used = used_blocks();
            uint32_t end = e.next != 0 ? e.next : limit;
            uint32_t room = end - m.position_block;
            if (room > used && room - used >= most_room) {
                most_room = room - used;
                before = m.position_block;
                entry.next = e.next;
                ordinal = count;
                candidate = before + used;
                if (!(e.attributes & rfs::attr_directory))
                    candidate += most_room / 2;
            }
        } while (!is_last(scratch()));
    }
    if (most_room == 0)
        return rfs::chain_end;
    // The new entry first: cut off between the writes, it is unreachable
    // rather than a link to a block that holds no entry. It is written from
    // scratch(), which the walk no longer needs.
    scratch() = entry;
    if (write_scratch_at(candidate) != 0)
        return rfs::chain_end;
    if (before == 0) {
        m.header.first_entry = candidate;
        m.header.first_entry_high = 0;
        return write_header() == 0 ? 0 : rfs::chain_end;
    }
    if (!read_scratch_at(before))
        return rfs::chain_end;
    scratch().next = candidate;
    scratch().next_high = 0;
    if (write_scratch_at(before) != 0)
        return rfs::chain_end;
    return ordinal;
}

uint16_t unlink_entry()
{
    mount_record& m = mount();
    drop_cursor();
    uint32_t block = m.position_block;
    uint32_t next = scratch().next;
    if (m.header.first_entry == block && m.header.first_entry_high == 0) {
        m.header.first_entry = next;
        m.header.first_entry_high = 0;
        return write_header();
    }
    start_walk();
    for (;;) {
        if (uint16_t code = next_entry())
            return code;
        if (scratch().next == block && scratch().next_high == 0)
            break;
    }
    scratch().next = next;
    scratch().next_high = 0;
    return write_scratch_at(m.position_block);
}

// --- time stamps ---------------------------------------------------------------

namespace {

uint16_t word_at(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// Two neighbouring bytes of an entry stored at once, the first in the low
// half: minute and hour, day and month.
void put_pair(uint8_t& first, uint16_t value)
{
    __builtin_memcpy(&first, &value, 2);
}

static_assert(offsetof(rfs::directory_entry, hour) == offsetof(rfs::directory_entry, minute) + 1);
static_assert(offsetof(rfs::directory_entry, month) == offsetof(rfs::directory_entry, day) + 1);

}  // namespace

void stamp_now(rfs::directory_entry& entry)
{
    // The kernel's date (CX year, DH month, DL day) and time (CH hour, CL
    // minute, DH second), each field cut to its bits in the entry. Day and
    // month, minute and hour lie in the entry in the order of DL and DH, CL
    // and CH.
    // (AX is loaded inside the asm: 3 bytes, where the compiler's 32-bit
    // load takes 6.)
    uint16_t cx, dx;
    asm volatile("movw $0x2A00, %%ax\n\t"
                 "int $0x21"
                 : "=c"(cx), "=d"(dx)
                 :
                 : "ax", "cc");
    entry.year = cx & 0x07FF;
    put_pair(entry.day, dx & 0x0F1F);
    asm volatile("movw $0x2C00, %%ax\n\t"
                 "int $0x21"
                 : "=c"(cx), "=d"(dx)
                 :
                 : "ax", "cc");
    put_pair(entry.minute, cx & 0x1F3F);
    entry.second = static_cast<uint8_t>((dx >> 8) & 0x3F);
}

// Kept out of line: two requests share it.
__attribute__((noinline)) void stamp_scratch(const uint8_t* date, const uint8_t* time)
{
    // The date record: year and day in a word, then the month; the time
    // record: hundredths, second, minute, hour.
    rfs::directory_entry& entry = scratch();
    uint16_t word = word_at(date);
    entry.year = word & 0x07FF;
    put_pair(entry.day, static_cast<uint16_t>(word >> 11 | (date[2] & 0x0F) << 8));
    put_pair(entry.minute, word_at(time + 2) & 0x1F3F);
    entry.second = time[1] & 0x3F;
}

}  // namespace rootfs
