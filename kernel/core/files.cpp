// Open files and handles: the system's table of open files, each program's
// 20 handles naming entries of it, path names resolved to a drive and a
// directory, and the handle and path services of int 21h on top.
#include "kernel/core/files.h"

Drive drives[26];
uint8_t current_drive = 2;
OpenFile open_files[kOpenFiles];

namespace {
// The console's cooked input: a whole edited line, handed out over reads.
char line[130];
uint8_t line_length, line_taken;

bool is_wild(const char* name11)
{
    for (int i = 0; i < 11; ++i)
        if (name11[i] == '?')
            return true;
    return false;
}

// CON, NUL, AUX, PRN, COM1, LPT1 in any directory, any extension.
FileKind device_named(const char* name11)
{
    struct Dev { char name[8]; FileKind kind; };
    static const Dev devices[] = {{{'C', 'O', 'N', ' ', ' ', ' ', ' ', ' '}, kConsole},
                                  {{'N', 'U', 'L', ' ', ' ', ' ', ' ', ' '}, kNul},
                                  {{'A', 'U', 'X', ' ', ' ', ' ', ' ', ' '}, kNul},
                                  {{'P', 'R', 'N', ' ', ' ', ' ', ' ', ' '}, kNul},
                                  {{'C', 'O', 'M', '1', ' ', ' ', ' ', ' '}, kNul},
                                  {{'L', 'P', 'T', '1', ' ', ' ', ' ', ' '}, kNul}};
    for (const Dev& d : devices)
        if (mem_equal(d.name, name11, 8))
            return d.kind;
    return kFree;
}

far_ptr handle_table(uint16_t psp)
{
    set_fs(psp);
    return far_ptr{rdfs16(0x34), rdfs16(0x36)};
}

int free_open_file()
{
    for (int i = 0; i < kOpenFiles; ++i)
        if (open_files[i].refs == 0)
            return i;
    return -1;
}

int free_handle(uint16_t psp)
{
    far_ptr t = handle_table(psp);
    for (int h = 0; h < kHandles; ++h)
        if (peek8(t.seg, uint16_t(t.off + h)) == 0xFF)
            return h;
    return -1;
}

// A new open file given a handle of the current program.
uint16_t give_handle(int index, uint16_t& handle)
{
    int h = free_handle(current_psp);
    if (h < 0)
        return kErrTooManyOpen;
    far_ptr t = handle_table(current_psp);
    poke8(t.seg, uint16_t(t.off + h), uint8_t(index));
    handle = uint16_t(h);
    return 0;
}

void fill_open_file(OpenFile& f, FileKind kind, uint8_t drive, uint8_t access, const DirEntry* e)
{
    mem_set(&f, 0, sizeof f);
    f.refs = 1;
    f.kind = kind;
    f.drive = drive;
    f.access = access;
    if (e) {
        f.id = e->id;
        f.size = e->size;
        f.time = e->time;
        f.date = e->date;
    }
}

// Resolves the name of a file to open or create: a last part without
// wildcards is needed.
uint16_t resolve_file(const char* path, Resolved& r)
{
    if (uint16_t e = resolve(path, r))
        return e;
    if (!r.has_name)
        return kErrAccessDenied;
    if (is_wild(r.name))
        return kErrPathNotFound;
    return 0;
}

// Opens a path into open file `index` (not yet counted).
uint16_t open_into(const char* path, uint8_t access, int index)
{
    Resolved r;
    if (uint16_t e = resolve_file(path, r))
        return e;
    if (FileKind k = device_named(r.name)) {
        fill_open_file(open_files[index], k, r.drive, access, nullptr);
        return 0;
    }
    Drive& d = drives[r.drive];
    DirEntry e;
    if (uint16_t err = lookup(d, r.dir, r.name, e))
        return err;
    if (e.attributes & (kAttrDirectory | kAttrVolume))
        return kErrAccessDenied;
    // A read-only drive opens for writing as a write-protected disk does:
    // the writes fail, not the open.
    if (access != 0 && (e.attributes & kAttrReadOnly))
        return kErrAccessDenied;
    fill_open_file(open_files[index], kFile, r.drive, access, &e);
    return 0;
}

uint16_t console_read(OpenFile& f, far_ptr buffer, uint16_t n, uint16_t& got)
{
    got = 0;
    if (f.raw) {
        while (got < n)
            poke8(buffer.seg, uint16_t(buffer.off + got++), con_key());
        return 0;
    }
    if (line_taken >= line_length) {
        line_length = line_taken = 0;
        for (;;) {
            uint8_t c = con_key();
            if (c == 0) {
                con_key();              // an extended key's second half: not kept
                continue;
            }
            if (c == 3) {
                con_write("^C\r\n");
                line_length = 0;
                ctrl_c_raise = 1;
                return 0;
            }
            if (c == 8) {
                if (line_length) {
                    con_write("\b \b");
                    --line_length;
                }
                continue;
            }
            if (c == '\r' || c == '\n') {
                con_write("\r\n");
                line[line_length++] = '\r';
                line[line_length++] = '\n';
                break;
            }
            if (line_length >= 127) {
                con_out(7);
                continue;
            }
            line[line_length++] = char(c);
            con_out(c);
        }
    }
    while (got < n && line_taken < line_length)
        poke8(buffer.seg, uint16_t(buffer.off + got++), uint8_t(line[line_taken++]));
    return 0;
}
}  // namespace

void files_init()
{
    // The standard devices: CON for handles 0-2, AUX and PRN for 3 and 4.
    fill_open_file(open_files[0], kConsole, 2, 2, nullptr);
    fill_open_file(open_files[1], kNul, 2, 2, nullptr);
    fill_open_file(open_files[2], kNul, 2, 2, nullptr);
}

void to_name11(const char* part, uint16_t len, char* name11)
{
    mem_set(name11, ' ', 11);
    uint16_t i = 0, out = 0;
    for (; i < len && part[i] != '.'; ++i) {
        if (part[i] == '*') {
            while (out < 8)
                name11[out++] = '?';
        } else if (out < 8) {
            char c = part[i];
            name11[out++] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
        }
    }
    if (i < len && part[i] == '.') {
        ++i;
        out = 8;
        for (; i < len && part[i] != '.'; ++i) {
            if (part[i] == '*') {
                while (out < 11)
                    name11[out++] = '?';
            } else if (out < 11) {
                char c = part[i];
                name11[out++] = c >= 'a' && c <= 'z' ? char(c - 32) : c;
            }
        }
    }
}

uint16_t from_name11(const char* name11, char* out)
{
    uint16_t n = 0;
    for (int i = 0; i < 8 && name11[i] != ' '; ++i)
        out[n++] = name11[i];
    if (name11[8] != ' ') {
        out[n++] = '.';
        for (int i = 8; i < 11 && name11[i] != ' '; ++i)
            out[n++] = name11[i];
    }
    out[n] = 0;
    return n;
}

bool name_matches(const char* name11, const char* pattern11)
{
    for (int i = 0; i < 11; ++i)
        if (pattern11[i] != '?' && pattern11[i] != name11[i])
            return false;
    return true;
}

uint16_t lookup(Drive& d, uint16_t dir, const char* name11, DirEntry& out)
{
    for (uint16_t i = 0;; ++i) {
        if (d.ops->entry(d, dir, i, out))
            return kErrFileNotFound;
        if (out.name[0] != '.' && mem_equal(out.name, name11, 11))
            return 0;
    }
}

uint16_t resolve(const char* path, Resolved& out)
{
    const char* p = path;
    out.drive = current_drive;
    if (p[0] && p[1] == ':') {
        char c = p[0];
        if (c >= 'a' && c <= 'z')
            c = char(c - 32);
        if (c < 'A' || c > 'Z')
            return kErrPathNotFound;
        out.drive = uint8_t(c - 'A');
        p += 2;
    }
    Drive& d = drives[out.drive];
    if (!d.ops)
        return kErrPathNotFound;
    if (!*p && p == path)
        return kErrPathNotFound;
    out.dir = d.cwd;
    if (*p == '\\' || *p == '/') {
        out.dir = 0;
        ++p;
    }
    out.has_name = false;
    for (;;) {
        const char* start = p;
        while (*p && *p != '\\' && *p != '/')
            ++p;
        uint16_t len = uint16_t(p - start);
        bool last = *p == 0;
        for (uint16_t i = 0; i < len; ++i) {
            uint8_t c = uint8_t(start[i]);
            if (c < ' ' || c == '"' || c == '+' || c == ',' || c == ':' || c == ';' || c == '<' || c == '=' ||
                c == '>' || c == '[' || c == ']' || c == '|')
                return kErrPathNotFound;
            if (!last && (c == '*' || c == '?'))
                return kErrPathNotFound;
        }
        if (len == 0 || (len == 1 && start[0] == '.')) {
            // nothing to step into
        } else if (len == 2 && start[0] == '.' && start[1] == '.') {
            if (out.dir == 0)
                return kErrPathNotFound;
            out.dir = d.ops->parent(d, out.dir);
        } else if (last) {
            if (start[0] == '.')
                return kErrPathNotFound;
            to_name11(start, len, out.name);
            out.has_name = true;
            return 0;
        } else {
            char name11[11];
            to_name11(start, len, name11);
            DirEntry e;
            if (start[0] == '.' || lookup(d, out.dir, name11, e) || !(e.attributes & kAttrDirectory))
                return kErrPathNotFound;
            out.dir = e.id;
        }
        if (last)
            return 0;
        ++p;
    }
}

void directory_path(uint8_t drive, uint16_t dir, char* out, uint16_t size)
{
    // Collect the names from the directory up, then write them top down.
    uint16_t chain[16];
    uint16_t depth = 0;
    Drive& d = drives[drive];
    for (uint16_t x = dir; x && depth < 16; x = d.ops->parent(d, x))
        chain[depth++] = x;
    uint16_t n = 0;
    out[0] = 0;
    while (depth--) {
        uint16_t want = chain[depth];
        uint16_t up = d.ops->parent(d, want);
        DirEntry e;
        for (uint16_t i = 0; !d.ops->entry(d, up, i, e); ++i)
            if (e.id == want && e.name[0] != '.')
                break;
        char name[13];
        uint16_t len = from_name11(e.name, name);
        if (n + len + 2 > size)
            break;
        if (n)
            out[n++] = '\\';
        mem_copy(out + n, name, len);
        n = uint16_t(n + len);
        out[n] = 0;
    }
}

uint16_t kernel_open(const char* path, int& index)
{
    index = free_open_file();
    if (index < 0)
        return kErrTooManyOpen;
    return open_into(path, 0, index);
}

void kernel_close(int index) { open_files[index].refs = 0; }

uint16_t file_read(OpenFile& f, far_ptr buffer, uint16_t n, uint16_t& got)
{
    got = 0;
    if (f.kind == kConsole)
        return console_read(f, buffer, n, got);
    if (f.kind == kNul)
        return 0;
    Drive& d = drives[f.drive];
    return d.ops->read(d, f, buffer, n, got);
}

uint16_t handle_open(const char* path, uint8_t mode, uint16_t& handle)
{
    uint8_t access = mode & 7;
    if (access > 2)
        return kErrInvalidAccess;
    int index = free_open_file();
    if (index < 0 || free_handle(current_psp) < 0)
        return kErrTooManyOpen;
    if (uint16_t e = open_into(path, access, index))
        return e;
    open_files[index].no_inherit = mode & 0x80 ? 1 : 0;
    give_handle(index, handle);
    return 0;
}

uint16_t handle_create(const char* path, uint8_t attributes, bool exclusive, uint16_t& handle)
{
    int index = free_open_file();
    if (index < 0 || free_handle(current_psp) < 0)
        return kErrTooManyOpen;
    Resolved r;
    if (uint16_t e = resolve_file(path, r))
        return e;
    if (FileKind k = device_named(r.name)) {
        fill_open_file(open_files[index], k, r.drive, 2, nullptr);
        give_handle(index, handle);
        return 0;
    }
    Drive& d = drives[r.drive];
    DirEntry e;
    if (!lookup(d, r.dir, r.name, e)) {
        if (exclusive)
            return kErrFileExists;
        if (e.attributes & (kAttrDirectory | kAttrVolume | kAttrReadOnly))
            return kErrAccessDenied;
    }
    if (uint16_t err = d.ops->create(d, r.dir, r.name, uint8_t(attributes & 0x27), e))
        return err;
    fill_open_file(open_files[index], kFile, r.drive, 2, &e);
    give_handle(index, handle);
    return 0;
}

OpenFile* handle_file(uint16_t handle)
{
    if (!current_psp || handle >= kHandles)
        return nullptr;
    far_ptr t = handle_table(current_psp);
    uint8_t index = peek8(t.seg, uint16_t(t.off + handle));
    if (index >= kOpenFiles || !open_files[index].refs)
        return nullptr;
    return &open_files[index];
}

uint16_t handle_close(uint16_t psp, uint16_t handle)
{
    if (!psp || handle >= kHandles)
        return kErrInvalidHandle;
    far_ptr t = handle_table(psp);
    uint8_t index = peek8(t.seg, uint16_t(t.off + handle));
    if (index >= kOpenFiles || !open_files[index].refs)
        return kErrInvalidHandle;
    poke8(t.seg, uint16_t(t.off + handle), 0xFF);
    --open_files[index].refs;
    return 0;
}

void close_all_handles(uint16_t psp)
{
    for (uint16_t h = 0; h < kHandles; ++h)
        handle_close(psp, h);
}

void inherit_handles(uint16_t parent, uint16_t child)
{
    far_ptr to = handle_table(child);
    for (int h = 0; h < kHandles; ++h)
        poke8(to.seg, uint16_t(to.off + h), 0xFF);
    if (!parent) {
        // The first program: CON three times, then AUX and PRN.
        static const uint8_t standard[5] = {0, 0, 0, 1, 2};
        for (int h = 0; h < 5; ++h) {
            poke8(to.seg, uint16_t(to.off + h), standard[h]);
            ++open_files[standard[h]].refs;
        }
        return;
    }
    far_ptr from = handle_table(parent);
    for (int h = 0; h < kHandles; ++h) {
        uint8_t index = peek8(from.seg, uint16_t(from.off + h));
        if (index >= kOpenFiles || !open_files[index].refs || open_files[index].no_inherit)
            continue;
        poke8(to.seg, uint16_t(to.off + h), index);
        ++open_files[index].refs;
    }
}

uint16_t handle_read(uint16_t handle, far_ptr buffer, uint16_t n, uint16_t& got)
{
    got = 0;
    OpenFile* f = handle_file(handle);
    if (!f)
        return kErrInvalidHandle;
    if (f->access == 1)
        return kErrAccessDenied;
    return file_read(*f, buffer, n, got);
}

uint16_t handle_write(uint16_t handle, far_ptr buffer, uint16_t n, uint16_t& put)
{
    put = 0;
    OpenFile* f = handle_file(handle);
    if (!f)
        return kErrInvalidHandle;
    if (f->kind == kConsole) {
        for (uint16_t i = 0; i < n; ++i)
            con_out(peek8(buffer.seg, uint16_t(buffer.off + i)));
        put = n;
        return 0;
    }
    if (f->kind == kNul) {
        put = n;
        return 0;
    }
    if (f->access == 0)
        return kErrAccessDenied;
    Drive& d = drives[f->drive];
    f->written = 1;
    if (n == 0)
        return d.ops->truncate(d, *f);
    return d.ops->write(d, *f, buffer, n, put);
}

uint16_t handle_seek(uint16_t handle, uint8_t whence, int32_t distance, uint32_t& position)
{
    OpenFile* f = handle_file(handle);
    if (!f)
        return kErrInvalidHandle;
    if (whence > 2)
        return kErrFunction;
    if (f->kind != kFile) {
        position = 0;
        return 0;
    }
    uint32_t base = whence == 0 ? 0 : whence == 1 ? f->position : f->size;
    f->position = base + uint32_t(distance);
    position = f->position;
    return 0;
}
