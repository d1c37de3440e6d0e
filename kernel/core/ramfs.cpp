// The RAM drive: a small writable drive for temporary files (the pipes of
// the command interpreter). Its directory and block chains live in the
// kernel's data; its 128-byte blocks (small files waste little of so small
// a drive) in the paragraphs behind the kernel.
#include "kernel/core/files.h"

namespace {
constexpr uint16_t kBlock = 128;
constexpr uint16_t kEntries = 48;
constexpr uint16_t kMaxBlocks = 128;
constexpr uint16_t kFreeBlock = 0xFFFE, kEndOfChain = 0xFFFF;

struct Entry {
    char name[11];
    uint8_t attributes;
    uint8_t used;
    uint8_t parent;          // directory: 0 the root, else its entry + 1
    uint16_t first;          // first block or kEndOfChain
    uint16_t time, date;
    uint32_t size;
};

Entry entries[kEntries];
uint16_t next_block[kMaxBlocks];
uint16_t blocks;
uint16_t data_seg;

far_ptr block_at(uint16_t b, uint16_t within) { return far_ptr{within, uint16_t(data_seg + b * (kBlock / 16))}; }

uint16_t allocate_block()
{
    for (uint16_t b = 0; b < blocks; ++b)
        if (next_block[b] == kFreeBlock) {
            next_block[b] = kEndOfChain;
            return b;
        }
    return kEndOfChain;
}

void free_chain(uint16_t b)
{
    while (b != kEndOfChain && b < blocks) {
        uint16_t n = next_block[b];
        next_block[b] = kFreeBlock;
        b = n;
    }
}

// The block holding byte `position` of a file; with `grow`, blocks are
// added up to it. kEndOfChain when there is none (or no room).
uint16_t block_of(Entry& e, uint32_t position, bool grow)
{
    uint16_t index = uint16_t(position / kBlock);
    if (e.first == kEndOfChain) {
        if (!grow || (e.first = allocate_block()) == kEndOfChain)
            return kEndOfChain;
    }
    uint16_t b = e.first;
    for (uint16_t i = 0; i < index; ++i) {
        if (next_block[b] == kEndOfChain) {
            if (!grow)
                return kEndOfChain;
            uint16_t n = allocate_block();
            if (n == kEndOfChain)
                return kEndOfChain;
            next_block[b] = n;
        }
        b = next_block[b];
    }
    return b;
}

void stamp(Entry& e) { clock_stamp(e.time, e.date); }

uint16_t entry(Drive&, uint16_t dir, uint16_t index, DirEntry& out)
{
    if (dir != 0) {
        // Below the root, "." and ".." come first.
        if (index < 2) {
            mem_set(out.name, ' ', 11);
            out.name[0] = '.';
            if (index == 1)
                out.name[1] = '.';
            out.attributes = kAttrDirectory;
            out.time = entries[dir - 1].time;
            out.date = entries[dir - 1].date;
            out.size = 0;
            out.id = index == 0 ? dir : entries[dir - 1].parent;
            return 0;
        }
        index = uint16_t(index - 2);
    }
    for (uint16_t i = 0; i < kEntries; ++i) {
        const Entry& e = entries[i];
        if (!e.used || e.parent != dir)
            continue;
        if (index--)
            continue;
        mem_copy(out.name, e.name, 11);
        out.attributes = e.attributes;
        out.time = e.time;
        out.date = e.date;
        out.size = e.size;
        out.id = uint16_t(i + 1);
        return 0;
    }
    return kErrNoMoreFiles;
}

uint16_t parent(Drive&, uint16_t dir) { return dir ? entries[dir - 1].parent : 0; }

uint16_t read(Drive&, OpenFile& f, far_ptr buffer, uint16_t n, uint16_t& got)
{
    got = 0;
    Entry& e = entries[f.id - 1];
    if (f.position >= e.size)
        return 0;
    if (uint32_t(n) > e.size - f.position)
        n = uint16_t(e.size - f.position);
    while (got < n) {
        uint16_t b = block_of(e, f.position, false);
        if (b == kEndOfChain)
            break;
        uint16_t within = uint16_t(f.position % kBlock);
        uint16_t piece = uint16_t(kBlock - within);
        if (piece > n - got)
            piece = uint16_t(n - got);
        far_move(far_ptr{uint16_t(buffer.off + got), buffer.seg}, block_at(b, within), piece);
        got = uint16_t(got + piece);
        f.position += piece;
    }
    return 0;
}

uint16_t write(Drive&, OpenFile& f, far_ptr buffer, uint16_t n, uint16_t& put)
{
    put = 0;
    Entry& e = entries[f.id - 1];
    // Past 2 GiB (a position before the start wrapped round) or past what
    // the drive could hold, nothing is written and nothing allocated.
    if (f.position > 0x7FFFFFFF || f.position / kBlock >= blocks)
        return 0;
    while (put < n) {
        uint16_t b = block_of(e, f.position, true);
        if (b == kEndOfChain)
            break;                      // the drive is full: a short count
        uint16_t within = uint16_t(f.position % kBlock);
        uint16_t piece = uint16_t(kBlock - within);
        if (piece > n - put)
            piece = uint16_t(n - put);
        far_move(block_at(b, within), far_ptr{uint16_t(buffer.off + put), buffer.seg}, piece);
        put = uint16_t(put + piece);
        f.position += piece;
        if (f.position > e.size)
            e.size = f.position;
    }
    f.size = e.size;
    stamp(e);
    e.attributes |= kAttrArchive;
    return 0;
}

// A write of 0 bytes makes the position the file's end, shorter or longer.
uint16_t truncate(Drive&, OpenFile& f)
{
    Entry& e = entries[f.id - 1];
    if (f.position > e.size) {
        if (f.position <= uint32_t(blocks) * kBlock && block_of(e, f.position - 1, true) != kEndOfChain)
            e.size = f.position;
        f.size = e.size;
        stamp(e);
        return 0;
    }
    e.size = f.position;
    if (e.size == 0) {
        free_chain(e.first);
        e.first = kEndOfChain;
    } else {
        uint16_t last = block_of(e, e.size - 1, false);
        if (last != kEndOfChain) {
            free_chain(next_block[last]);
            next_block[last] = kEndOfChain;
        }
    }
    f.size = e.size;
    stamp(e);
    return 0;
}

uint16_t new_entry(uint16_t dir, const char* name11, uint8_t attributes)
{
    for (uint16_t i = 0; i < kEntries; ++i) {
        Entry& e = entries[i];
        if (e.used)
            continue;
        mem_set(&e, 0, sizeof e);
        mem_copy(e.name, name11, 11);
        e.attributes = attributes;
        e.used = 1;
        e.parent = uint8_t(dir);
        e.first = kEndOfChain;
        stamp(e);
        return uint16_t(i + 1);
    }
    return 0;
}

uint16_t find_named(uint16_t dir, const char* name11)
{
    for (uint16_t i = 0; i < kEntries; ++i)
        if (entries[i].used && entries[i].parent == dir && mem_equal(entries[i].name, name11, 11))
            return uint16_t(i + 1);
    return 0;
}

uint16_t create(Drive& d, uint16_t dir, const char* name11, uint8_t attributes, DirEntry& out)
{
    uint16_t id = find_named(dir, name11);
    if (id) {
        Entry& e = entries[id - 1];
        if (e.attributes & (kAttrDirectory | kAttrReadOnly))
            return kErrAccessDenied;
        free_chain(e.first);
        e.first = kEndOfChain;
        e.size = 0;
        e.attributes = uint8_t(attributes | kAttrArchive);
        stamp(e);
    } else if (!(id = new_entry(dir, name11, uint8_t(attributes | kAttrArchive)))) {
        return kErrAccessDenied;        // the directory is full
    }
    Entry& e = entries[id - 1];
    (void)d;
    mem_copy(out.name, e.name, 11);
    out.attributes = e.attributes;
    out.time = e.time;
    out.date = e.date;
    out.size = 0;
    out.id = id;
    return 0;
}

uint16_t remove(Drive&, uint16_t id)
{
    Entry& e = entries[id - 1];
    if (e.attributes & (kAttrDirectory | kAttrReadOnly))
        return kErrAccessDenied;
    free_chain(e.first);
    e.used = 0;
    return 0;
}

uint16_t rename(Drive&, uint16_t id, uint16_t new_dir, const char* name11)
{
    if (find_named(new_dir, name11))
        return kErrAccessDenied;
    // A directory may not move below itself.
    for (uint16_t d = new_dir; d; d = entries[d - 1].parent)
        if (d == id)
            return kErrAccessDenied;
    Entry& e = entries[id - 1];
    mem_copy(e.name, name11, 11);
    e.parent = uint8_t(new_dir);
    return 0;
}

uint16_t make_directory(Drive&, uint16_t dir, const char* name11)
{
    if (find_named(dir, name11))
        return kErrAccessDenied;
    return new_entry(dir, name11, kAttrDirectory) ? 0 : kErrAccessDenied;
}

uint16_t remove_directory(Drive&, uint16_t id)
{
    if (!(entries[id - 1].attributes & kAttrDirectory))
        return kErrPathNotFound;
    for (uint16_t i = 0; i < kEntries; ++i)
        if (entries[i].used && entries[i].parent == id)
            return kErrAccessDenied;
    entries[id - 1].used = 0;
    return 0;
}

uint16_t set_attributes(Drive&, uint16_t id, uint8_t attributes)
{
    Entry& e = entries[id - 1];
    if ((attributes ^ e.attributes) & (kAttrDirectory | kAttrVolume))
        return kErrAccessDenied;
    e.attributes = attributes;
    return 0;
}

uint16_t set_time(Drive&, uint16_t id, uint16_t time, uint16_t date)
{
    entries[id - 1].time = time;
    entries[id - 1].date = date;
    return 0;
}

void space(Drive&, uint16_t& spc, uint16_t& bps, uint16_t& free, uint16_t& total)
{
    // Counted in 512-byte units of four blocks, as programs expect sectors.
    spc = 1;
    bps = 512;
    free = 0;
    for (uint16_t b = 0; b < blocks; ++b)
        if (next_block[b] == kFreeBlock)
            ++free;
    free = uint16_t(free / (512 / kBlock));
    total = uint16_t(blocks / (512 / kBlock));
}
}  // namespace

const FsOps ram_fs_ops = {entry, parent, read, write, truncate, create, remove, rename,
                          make_directory, remove_directory, set_attributes, set_time, space, true};

void ram_fs_init(uint16_t seg, uint16_t paragraphs)
{
    data_seg = seg;
    blocks = uint16_t(paragraphs / (kBlock / 16));
    if (blocks > kMaxBlocks)
        blocks = kMaxBlocks;
    for (uint16_t b = 0; b < blocks; ++b)
        next_block[b] = kFreeBlock;
}
