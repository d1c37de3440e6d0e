// The programs' memory: a chain of memory-control blocks ('M', the last
// 'Z'; owner word at 1, size in paragraphs at 3, name at 8) from the first
// block behind the RAM drive to the top of conventional memory, with
// first-, best- and last-fit allocation.
#include "kernel/core/kernel.h"

uint16_t arena_start;
uint8_t alloc_strategy;

namespace {
uint16_t arena_top;

struct Mcb {
    uint16_t seg;
    uint8_t type;
    uint16_t owner;
    uint16_t size;
};

Mcb read_mcb(uint16_t seg)
{
    set_fs(seg);
    return Mcb{seg, rdfs8(0), rdfs16(1), rdfs16(3)};
}

void write_mcb(const Mcb& m)
{
    set_fs(m.seg);
    wrfs8(m.type, 0);
    wrfs16(m.owner, 1);
    wrfs16(m.size, 3);
}

// The block after `m`; false at the end of the chain or where it is broken.
bool next_mcb(const Mcb& m, Mcb& out, bool& broken)
{
    broken = false;
    if (m.type == 'Z')
        return false;
    uint32_t seg = uint32_t(m.seg) + m.size + 1;
    if (m.type != 'M' || seg >= arena_top) {
        broken = true;
        return false;
    }
    out = read_mcb(uint16_t(seg));
    if (out.type != 'M' && out.type != 'Z') {
        broken = true;
        return false;
    }
    return true;
}

// Walks the chain; false when it is damaged.
template <class Visit>
bool walk(Visit visit)
{
    Mcb m = read_mcb(arena_start);
    if (m.type != 'M' && m.type != 'Z')
        return false;
    for (;;) {
        if (!visit(m))
            return true;
        Mcb n;
        bool broken;
        if (!next_mcb(m, n, broken))
            return !broken;
        m = n;
    }
}

// Joins each free block with the free blocks behind it.
void coalesce()
{
    Mcb m = read_mcb(arena_start);
    for (;;) {
        Mcb n;
        bool broken;
        if (!next_mcb(m, n, broken))
            return;
        if (m.owner == 0 && n.owner == 0) {
            m.size = uint16_t(m.size + n.size + 1);
            m.type = n.type;
            write_mcb(m);
            continue;
        }
        m = n;
    }
}

bool find_block(uint16_t block, Mcb& out)
{
    bool found = false;
    bool sound = walk([&](const Mcb& m) {
        if (uint16_t(m.seg + 1) == block) {
            out = m;
            found = true;
            return false;
        }
        return true;
    });
    return sound && found;
}
}  // namespace

void arena_init(uint16_t first_mcb, uint16_t top)
{
    arena_start = first_mcb;
    arena_top = top;
    write_mcb(Mcb{first_mcb, 'Z', 0, uint16_t(top - first_mcb - 1)});
}

uint16_t mem_alloc(uint16_t paragraphs, uint16_t owner, uint16_t& largest, uint16_t& err)
{
    coalesce();
    largest = 0;
    Mcb pick{};
    bool picked = false;
    uint8_t strategy = alloc_strategy & 3;
    bool sound = walk([&](const Mcb& m) {
        if (m.owner != 0)
            return true;
        if (m.size > largest)
            largest = m.size;
        if (m.size < paragraphs)
            return true;
        if (!picked || strategy == 2 || (strategy == 1 && m.size < pick.size)) {
            pick = m;
            picked = true;
        }
        return strategy != 0;
    });
    if (!sound) {
        err = kErrMcbDestroyed;
        return 0;
    }
    if (!picked) {
        err = kErrNoMemory;
        return 0;
    }
    err = 0;
    Mcb m = pick;
    if (m.size == paragraphs) {
        m.owner = owner;
        write_mcb(m);
        return uint16_t(m.seg + 1);
    }
    if (strategy == 2) {
        // Last fit: the new block is the top of the free one.
        Mcb top{uint16_t(m.seg + m.size - paragraphs), m.type, owner, paragraphs};
        m.type = 'M';
        m.size = uint16_t(m.size - paragraphs - 1);
        write_mcb(m);
        write_mcb(top);
        return uint16_t(top.seg + 1);
    }
    Mcb rest{uint16_t(m.seg + 1 + paragraphs), m.type, 0, uint16_t(m.size - paragraphs - 1)};
    m.type = 'M';
    m.size = paragraphs;
    m.owner = owner;
    write_mcb(m);
    write_mcb(rest);
    return uint16_t(m.seg + 1);
}

uint16_t mem_free(uint16_t block)
{
    Mcb m;
    if (!find_block(block, m))
        return kErrInvalidBlock;
    m.owner = 0;
    write_mcb(m);
    return 0;
}

uint16_t mem_resize(uint16_t block, uint16_t paragraphs, uint16_t& largest)
{
    coalesce();
    Mcb m;
    if (!find_block(block, m))
        return kErrInvalidBlock;
    // Room: the block and the free block behind it (coalesced: at most one).
    uint32_t room = m.size;
    uint8_t end_type = m.type;
    Mcb n;
    bool broken;
    if (next_mcb(m, n, broken) && n.owner == 0) {
        room += uint32_t(n.size) + 1;
        end_type = n.type;
    }
    if (paragraphs > room) {
        largest = uint16_t(room);
        return kErrNoMemory;
    }
    if (room - paragraphs >= 1) {
        Mcb rest{uint16_t(m.seg + 1 + paragraphs), end_type, 0, uint16_t(room - paragraphs - 1)};
        m.type = 'M';
        m.size = paragraphs;
        write_mcb(m);
        write_mcb(rest);
        coalesce();
    } else {
        m.type = end_type;
        m.size = uint16_t(room);
        write_mcb(m);
    }
    return 0;
}

void mem_free_owned_by(uint16_t psp)
{
    walk([&](const Mcb& m) {
        if (m.owner == psp) {
            Mcb f = m;
            f.owner = 0;
            write_mcb(f);
        }
        return true;
    });
    coalesce();
}

void mem_set_owner(uint16_t block, uint16_t owner) { poke16(uint16_t(block - 1), 1, owner); }

void mem_set_name(uint16_t block, const char* name8)
{
    for (uint16_t i = 0; i < 8; ++i)
        poke8(uint16_t(block - 1), uint16_t(8 + i), uint8_t(name8[i]));
}

uint16_t mem_largest_free()
{
    uint16_t largest, err;
    mem_alloc(0xFFFF, 1, largest, err);
    return largest;
}
