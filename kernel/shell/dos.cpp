// The kernel calls behind the shell's commands, each through the register
// trampoline: names are ASCIIZ strings in our segment, results the error
// code the kernel gave.
#include "kernel/shell/shell.h"

found_entry found;

namespace {

uint16_t near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

uint16_t call(biosregs& r) { return dos_call(r) ? 0 : r.ax; }

uint16_t path_call(uint16_t ax, const char* path, biosregs& r)
{
    initregs(&r);
    r.ax = ax;
    r.dx = near(path);
    return call(r);
}

uint16_t handle_call(uint16_t ax, uint16_t handle, biosregs& r)
{
    initregs(&r);
    r.ax = ax;
    r.bx = handle;
    return call(r);
}

}  // namespace

uint16_t dos_open(const char* path, uint8_t mode, uint16_t& handle)
{
    biosregs r;
    uint16_t e = path_call(0x3D00 | mode, path, r);
    handle = r.ax;
    return e;
}

uint16_t dos_create(const char* path, bool only_new, uint16_t& handle)
{
    biosregs r;
    initregs(&r);
    r.ah = only_new ? 0x5B : 0x3C;
    r.dx = near(path);
    uint16_t e = call(r);
    handle = r.ax;
    return e;
}

uint16_t dos_close(uint16_t handle)
{
    biosregs r;
    return handle_call(0x3E00, handle, r);
}

uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x3F;
    r.bx = handle;
    r.cx = count;
    r.dx = near(buffer);
    uint16_t e = call(r);
    got = e ? 0 : r.ax;
    return e;
}

uint16_t dos_seek(uint16_t handle, uint8_t whence, uint32_t offset)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x42;
    r.al = whence;
    r.bx = handle;
    r.cx = static_cast<uint16_t>(offset >> 16);
    r.dx = static_cast<uint16_t>(offset);
    return call(r);
}

uint16_t dos_delete(const char* path)
{
    biosregs r;
    return path_call(0x4100, path, r);
}

uint16_t dos_attributes(const char* path, uint16_t& attributes)
{
    biosregs r;
    uint16_t e = path_call(0x4300, path, r);
    attributes = r.cx;
    return e;
}

uint16_t dos_duplicate(uint16_t handle, uint16_t& copy)
{
    biosregs r;
    uint16_t e = handle_call(0x4500, handle, r);
    copy = r.ax;
    return e;
}

uint16_t dos_force(uint16_t handle, uint16_t onto)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x46;
    r.bx = handle;
    r.cx = onto;
    return call(r);
}

uint16_t dos_change_directory(const char* path)
{
    biosregs r;
    return path_call(0x3B00, path, r);
}

uint16_t dos_current_directory(uint8_t drive, char* out)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x47;
    r.dl = drive;
    r.si = near(out);
    uint16_t e = call(r);
    if (e)
        out[0] = 0;
    return e;
}

uint8_t dos_current_drive()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x19;
    dos_call(r);
    return r.al;
}

void dos_select_drive(uint8_t drive)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x0E;
    r.dl = drive;
    dos_call(r);
}

bool dos_free_space(uint8_t drive, uint32_t& bytes)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x36;
    r.dl = drive;
    dos_call(r);
    if (r.ax == 0xFFFF)
        return false;
    // A drive past 4 GiB shows as full 32 bits rather than wrapping round.
    uint32_t cluster = static_cast<uint32_t>(r.ax) * r.cx;
    bytes = (r.bx && cluster > 0xFFFFFFFFu / r.bx) ? 0xFFFFFFFFu : cluster * r.bx;
    return true;
}

uint8_t dos_read_key()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x07;
    dos_call(r);
    return r.al;
}

// The transfer area is set before every search: a child may have moved it.
uint16_t dos_find_first(const char* pattern, uint8_t attributes)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x1A;
    r.dx = near(&found);
    dos_call(r);
    initregs(&r);
    r.ah = 0x4E;
    r.cx = attributes;
    r.dx = near(pattern);
    return call(r);
}

uint16_t dos_find_next()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x4F;
    return call(r);
}
