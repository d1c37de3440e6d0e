// Drive C:, the boot drive: read-only, its file table read once at start,
// its sectors read through the boot disk with one sector kept.
#include "kernel/core/bootfs.h"
#include "kernel/core/files.h"

char first_program[128];

namespace {
bootfs::Entry table[bootfs::kMaxFiles];
uint16_t file_count;
uint32_t drive_start;       // LBA of the header sector
uint32_t drive_sectors;
uint8_t sector[bootfs::kSector];
uint32_t cached = 0xFFFFFFFF;

bool load_sector(uint32_t lba)
{
    if (lba == cached)
        return true;
    cached = 0xFFFFFFFF;
    if (!disk_read(lba, near_far(sector)))
        return false;
    cached = lba;
    return true;
}

uint16_t entry(Drive&, uint16_t dir, uint16_t index, DirEntry& out)
{
    if (dir != 0 || index >= file_count)
        return kErrNoMoreFiles;
    const bootfs::Entry& e = table[index];
    mem_copy(out.name, e.name, 11);
    out.attributes = e.attributes;
    out.time = e.time;
    out.date = e.date;
    out.size = e.size;
    out.id = uint16_t(index + 1);
    return 0;
}

uint16_t parent(Drive&, uint16_t) { return 0; }

uint16_t read(Drive&, OpenFile& f, far_ptr buffer, uint16_t n, uint16_t& got)
{
    got = 0;
    const bootfs::Entry& e = table[f.id - 1];
    if (f.position >= e.size)
        return 0;
    if (uint32_t(n) > e.size - f.position)
        n = uint16_t(e.size - f.position);
    while (got < n) {
        uint32_t lba = drive_start + e.first_sector + f.position / bootfs::kSector;
        uint16_t within = uint16_t(f.position % bootfs::kSector);
        uint16_t piece = uint16_t(bootfs::kSector - within);
        if (piece > n - got)
            piece = uint16_t(n - got);
        if (!load_sector(lba))
            return kErrGeneralFailure;
        far_copy_out(far_ptr{uint16_t(buffer.off + got), buffer.seg}, sector + within, piece);
        got = uint16_t(got + piece);
        f.position += piece;
    }
    return 0;
}

uint16_t refuse_write(Drive&, OpenFile&, far_ptr, uint16_t, uint16_t& put)
{
    put = 0;
    return kErrAccessDenied;
}
uint16_t refuse_truncate(Drive&, OpenFile&) { return kErrAccessDenied; }
uint16_t refuse_create(Drive&, uint16_t, const char*, uint8_t, DirEntry&) { return kErrAccessDenied; }
uint16_t refuse_id(Drive&, uint16_t) { return kErrAccessDenied; }
uint16_t refuse_rename(Drive&, uint16_t, uint16_t, const char*) { return kErrAccessDenied; }
uint16_t refuse_mkdir(Drive&, uint16_t, const char*) { return kErrAccessDenied; }
uint16_t refuse_attributes(Drive&, uint16_t, uint8_t) { return kErrAccessDenied; }
uint16_t refuse_time(Drive&, uint16_t, uint16_t, uint16_t) { return kErrAccessDenied; }

void space(Drive&, uint16_t& spc, uint16_t& bps, uint16_t& free, uint16_t& total)
{
    spc = 1;
    bps = bootfs::kSector;
    free = 0;
    total = uint16_t(drive_sectors > 0xFFFF ? 0xFFFF : drive_sectors);
}
}  // namespace

const FsOps boot_fs_ops = {entry, parent, read, refuse_write, refuse_truncate, refuse_create, refuse_id,
                           refuse_rename, refuse_mkdir, refuse_id, refuse_attributes, refuse_time, space, false};

uint16_t boot_fs_init()
{
    extern char __image_end[];
    drive_start = 1 + (uint16_t(uintptr_t(__image_end)) + bootfs::kSector - 1) / bootfs::kSector;
    if (!load_sector(drive_start))
        return kErrGeneralFailure;
    const bootfs::Header* h = reinterpret_cast<const bootfs::Header*>(sector);
    if (!mem_equal(h->magic, bootfs::kMagic, 8))
        return kErrBadFormat;
    file_count = h->files > bootfs::kMaxFiles ? bootfs::kMaxFiles : h->files;
    drive_sectors = h->total_sectors;
    mem_copy(first_program, h->first_program, sizeof first_program);
    first_program[sizeof first_program - 1] = 0;
    uint16_t table_sectors = h->table_sectors;
    uint8_t* to = reinterpret_cast<uint8_t*>(table);
    for (uint16_t s = 0; s < table_sectors && s * bootfs::kSector < int(sizeof table); ++s) {
        if (!load_sector(drive_start + 1 + s))
            return kErrGeneralFailure;
        mem_copy(to + s * bootfs::kSector, sector, bootfs::kSector);
    }
    return 0;
}
