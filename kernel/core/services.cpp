// The int 21h services on paths and handles, and find first/next.
#include "kernel/core/files.h"

namespace {

// An ASCIZ name from the caller, at most 127 characters.
void read_name(uint16_t seg, uint16_t off, char* out)
{
    uint16_t i = 0;
    for (; i < 127; ++i) {
        out[i] = char(peek8(seg, uint16_t(off + i)));
        if (!out[i])
            return;
    }
    out[i] = 0;
}

// Resolves a name that must name an existing entry.
uint16_t resolve_entry(const char* path, Resolved& r, DirEntry& e)
{
    if (uint16_t err = resolve(path, r))
        return err;
    if (!r.has_name)
        return kErrPathNotFound;
    for (int i = 0; i < 11; ++i)
        if (r.name[i] == '?')
            return kErrPathNotFound;
    return lookup(drives[r.drive], r.dir, r.name, e);
}

// Transfer-area layout of a search: the kernel's state, then what the caller reads.
constexpr uint16_t kDtaDrive = 0x00, kDtaPattern = 0x01, kDtaAttributes = 0x0C, kDtaIndex = 0x0D,
                   kDtaDirectory = 0x0F, kDtaFoundAttributes = 0x15, kDtaTime = 0x16, kDtaDate = 0x18,
                   kDtaSize = 0x1A, kDtaName = 0x1E;

void search(Frame& f)
{
    uint8_t drive = uint8_t(peek8(dta.seg, uint16_t(dta.off + kDtaDrive)) - 1);
    if (drive >= 26 || !drives[drive].ops)
        return fail(f, kErrNoMoreFiles);
    Drive& d = drives[drive];
    char pattern[11];
    far_copy_in(pattern, far_ptr{uint16_t(dta.off + kDtaPattern), dta.seg}, 11);
    uint8_t attributes = peek8(dta.seg, uint16_t(dta.off + kDtaAttributes));
    uint16_t index = peek16(dta.seg, uint16_t(dta.off + kDtaIndex));
    uint16_t dir = peek16(dta.seg, uint16_t(dta.off + kDtaDirectory));
    DirEntry e;
    for (;;) {
        if (attributes == kAttrVolume || d.ops->entry(d, dir, index, e))
            return fail(f, kErrNoMoreFiles);
        ++index;
        // Hidden, system and directory entries only when asked for.
        if ((e.attributes & 0x16) & ~attributes)
            continue;
        if (name_matches(e.name, pattern))
            break;
    }
    poke16(dta.seg, uint16_t(dta.off + kDtaIndex), index);
    poke8(dta.seg, uint16_t(dta.off + kDtaFoundAttributes), e.attributes);
    poke16(dta.seg, uint16_t(dta.off + kDtaTime), e.time);
    poke16(dta.seg, uint16_t(dta.off + kDtaDate), e.date);
    poke16(dta.seg, uint16_t(dta.off + kDtaSize), uint16_t(e.size));
    poke16(dta.seg, uint16_t(dta.off + kDtaSize + 2), uint16_t(e.size >> 16));
    char name[13];
    mem_set(name, 0, sizeof name);
    if (e.name[0] == '.') {
        name[0] = '.';
        if (e.name[1] == '.')
            name[1] = '.';
    } else {
        from_name11(e.name, name);
    }
    far_copy_out(far_ptr{uint16_t(dta.off + kDtaName), dta.seg}, name, 13);
    ok_ax(f, 0);
}
}  // namespace

void find_first(Frame& f)
{
    char path[128];
    read_name(f.ds, f.dx, path);
    Resolved r;
    if (uint16_t e = resolve(path, r))
        return fail(f, e);
    if (!r.has_name)
        return fail(f, kErrNoMoreFiles);
    poke8(dta.seg, uint16_t(dta.off + kDtaDrive), uint8_t(r.drive + 1));
    far_copy_out(far_ptr{uint16_t(dta.off + kDtaPattern), dta.seg}, r.name, 11);
    poke8(dta.seg, uint16_t(dta.off + kDtaAttributes), uint8_t(f.cx));
    poke16(dta.seg, uint16_t(dta.off + kDtaIndex), 0);
    poke16(dta.seg, uint16_t(dta.off + kDtaDirectory), r.dir);
    search(f);
}

void find_next(Frame& f) { search(f); }

void path_service(Frame& f, uint8_t ah)
{
    char path[128];
    read_name(f.ds, f.dx, path);
    Resolved r;
    DirEntry e;
    switch (ah) {
    case 0x39: {
        if (uint16_t err = resolve(path, r))
            return fail(f, err);
        if (!r.has_name)
            return fail(f, kErrAccessDenied);
        Drive& d = drives[r.drive];
        if (!lookup(d, r.dir, r.name, e))
            return fail(f, kErrAccessDenied);
        if (uint16_t err = d.ops->make_directory(d, r.dir, r.name))
            return fail(f, err);
        return ok_ax(f, 0);
    }
    case 0x3A: {
        if (uint16_t err = resolve_entry(path, r, e))
            return fail(f, err == kErrFileNotFound ? uint16_t(kErrPathNotFound) : err);
        if (!(e.attributes & kAttrDirectory))
            return fail(f, kErrPathNotFound);
        Drive& d = drives[r.drive];
        for (uint16_t x = d.cwd; x; x = d.ops->parent(d, x))
            if (x == e.id)
                return fail(f, kErrRemoveCurrentDir);
        if (uint16_t err = d.ops->remove_directory(d, e.id))
            return fail(f, err);
        return ok_ax(f, 0);
    }
    case 0x3B: {
        if (uint16_t err = resolve(path, r))
            return fail(f, err);
        uint16_t dir = r.dir;
        if (r.has_name) {
            if (lookup(drives[r.drive], r.dir, r.name, e) || !(e.attributes & kAttrDirectory))
                return fail(f, kErrPathNotFound);
            dir = e.id;
        }
        drives[r.drive].cwd = dir;
        return ok_ax(f, 0);
    }
    case 0x41: {
        if (uint16_t err = resolve_entry(path, r, e))
            return fail(f, err);
        if (e.attributes & (kAttrDirectory | kAttrVolume | kAttrReadOnly))
            return fail(f, kErrAccessDenied);
        Drive& d = drives[r.drive];
        // An open file keeps its entry until it is closed.
        for (int i = 0; i < kOpenFiles; ++i)
            if (open_files[i].refs && open_files[i].kind == kFile && open_files[i].drive == r.drive &&
                open_files[i].id == e.id)
                return fail(f, kErrAccessDenied);
        if (uint16_t err = d.ops->remove(d, e.id))
            return fail(f, err);
        return ok_ax(f, 0);
    }
    case 0x43: {
        uint8_t al = lo(f.ax);
        if (al > 1)
            return fail(f, kErrFunction);
        if (uint16_t err = resolve_entry(path, r, e))
            return fail(f, err);
        if (al == 0) {
            f.cx = e.attributes;
            return ok_ax(f, e.attributes);
        }
        Drive& d = drives[r.drive];
        if (uint16_t err = d.ops->set_attributes(d, e.id, uint8_t(f.cx)))
            return fail(f, err);
        return ok(f);
    }
    case 0x56: {
        if (uint16_t err = resolve_entry(path, r, e))
            return fail(f, err);
        char to[128];
        read_name(f.es, f.di, to);
        Resolved t;
        if (uint16_t err = resolve(to, t))
            return fail(f, err);
        if (!t.has_name)
            return fail(f, kErrAccessDenied);
        if (t.drive != r.drive)
            return fail(f, kErrNotSameDevice);
        Drive& d = drives[r.drive];
        DirEntry existing;
        if (!lookup(d, t.dir, t.name, existing))
            return fail(f, kErrAccessDenied);
        if (uint16_t err = d.ops->rename(d, e.id, t.dir, t.name))
            return fail(f, err);
        return ok_ax(f, 0);
    }
    }
}

void handle_service(Frame& f, uint8_t ah)
{
    uint8_t al = lo(f.ax);
    switch (ah) {
    case 0x3C:
    case 0x5B:
    case 0x3D: {
        char path[128];
        read_name(f.ds, f.dx, path);
        uint16_t h = 0;
        uint16_t e = ah == 0x3D ? handle_open(path, al, h) : handle_create(path, uint8_t(f.cx), ah == 0x5B, h);
        if (e)
            return fail(f, e);
        return ok_ax(f, h);
    }
    case 0x3E:
        if (uint16_t e = handle_close(current_psp, f.bx))
            return fail(f, e);
        return ok_ax(f, 0);
    case 0x3F:
    case 0x40: {
        uint16_t done = 0;
        far_ptr buffer{f.dx, f.ds};
        uint16_t e = ah == 0x3F ? handle_read(f.bx, buffer, f.cx, done) : handle_write(f.bx, buffer, f.cx, done);
        if (e)
            return fail(f, e);
        return ok_ax(f, done);
    }
    case 0x42: {
        uint32_t position = 0;
        if (uint16_t e = handle_seek(f.bx, al, int32_t(uint32_t(f.cx) << 16 | f.dx), position))
            return fail(f, e);
        f.dx = uint16_t(position >> 16);
        return ok_ax(f, uint16_t(position));
    }
    case 0x44: {
        if (al == 0x08)
            return ok_ax(f, 1);         // not removable
        if (al == 0x09) {
            f.dx = 0;
            return ok(f);
        }
        OpenFile* file = handle_file(f.bx);
        if (!file)
            return fail(f, kErrInvalidHandle);
        uint16_t info = file->kind == kConsole ? 0x80D3 : file->kind == kNul ? 0x80C4
                                                   : uint16_t((file->written ? 0 : 0x40) | (file->drive & 0x3F));
        if (file->kind != kFile && file->raw)
            info |= 0x20;
        switch (al) {
        case 0x00:
            f.dx = info;
            return ok_ax(f, info);
        case 0x01:
            if (file->kind != kFile)
                file->raw = (f.dx & 0x20) ? 1 : 0;
            return ok(f);
        case 0x06:
            if (file->kind == kConsole)
                return ok_ax(f, uint16_t((f.ax & 0xFF00) | (con_key_ready() ? 0xFF : 0)));
            if (file->kind == kFile)
                return ok_ax(f, uint16_t((f.ax & 0xFF00) | (file->position < file->size ? 0xFF : 0)));
            return ok_ax(f, uint16_t((f.ax & 0xFF00) | 0xFF));
        case 0x07:
            return ok_ax(f, uint16_t((f.ax & 0xFF00) | 0xFF));
        default:
            return fail(f, kErrFunction);
        }
    }
    case 0x45:
    case 0x46: {
        OpenFile* file = handle_file(f.bx);
        if (!file)
            return fail(f, kErrInvalidHandle);
        uint8_t index = uint8_t(file - open_files);
        set_fs(current_psp);
        far_ptr t{rdfs16(0x34), rdfs16(0x36)};
        uint16_t target = f.cx;
        if (ah == 0x45) {
            target = 0xFFFF;
            for (uint16_t h = 0; h < kHandles; ++h)
                if (peek8(t.seg, uint16_t(t.off + h)) == 0xFF) {
                    target = h;
                    break;
                }
            if (target == 0xFFFF)
                return fail(f, kErrTooManyOpen);
        } else {
            if (target >= kHandles)
                return fail(f, kErrInvalidHandle);
            if (target == f.bx)
                return ok_ax(f, target);
            handle_close(current_psp, target);
        }
        poke8(t.seg, uint16_t(t.off + target), index);
        ++file->refs;
        return ok_ax(f, target);
    }
    case 0x57: {
        OpenFile* file = handle_file(f.bx);
        if (!file)
            return fail(f, kErrInvalidHandle);
        if (al == 0) {
            if (file->kind == kFile) {
                f.cx = file->time;
                f.dx = file->date;
            } else {
                clock_stamp(f.cx, f.dx);
            }
            return ok(f);
        }
        if (al == 1) {
            if (file->kind == kFile) {
                Drive& d = drives[file->drive];
                if (uint16_t e = d.ops->set_time(d, file->id, f.cx, f.dx))
                    return fail(f, e);
                file->time = f.cx;
                file->date = f.dx;
            }
            return ok(f);
        }
        return fail(f, kErrFunction);
    }
    case 0x68:
        if (!handle_file(f.bx))
            return fail(f, kErrInvalidHandle);
        return ok(f);
    }
}
