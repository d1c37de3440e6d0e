// The environment: the strings the kernel gave the shell, copied into a
// block inside the shell's own segment so that SET has room to add, and
// handed to every child (the kernel copies it for the child, then adds the
// child's path behind it).
#include <string.h>

#include "kernel/shell/shell.h"

namespace {

enum : uint16_t { ENV_SIZE = 512 };
// Paragraph-aligned so that it can be named by a segment of its own.
char block[ENV_SIZE] __attribute__((aligned(16)));
uint16_t used;  // bytes of strings, each with its NUL; the final NUL follows

// The string that sets NAME, or null.
char* find(const char* name)
{
    uint16_t n = strlen(name);
    for (char* s = block; *s; s += strlen(s) + 1) {
        uint16_t i = 0;
        while (i < n && upper(s[i]) == upper(name[i]))
            ++i;
        if (i == n && s[n] == '=')
            return s;
    }
    return nullptr;
}

}  // namespace

void env_init()
{
    uint16_t psp = get_cs();
    uint16_t seg = psp_env_segment(psp);
    used = 0;
    if (seg) {
        set_fs(seg);
        // Whole strings only, as many as fit with the final NUL.
        uint16_t at = 0;
        while (rdfs8(at)) {
            uint16_t end = at;
            while (rdfs8(end))
                ++end;
            if (end + 3 > ENV_SIZE)
                break;
            far_copy_in(block + at, far_ptr{at, seg}, end + 1 - at);
            at = end + 1;
            used = at;
        }
        // The kernel's block is given back; ours takes its place.
        biosregs r;
        initregs(&r);
        r.ah = 0x49;
        r.es = seg;
        dos_call(r);
    }
    block[used] = 0;
    block[used + 1] = 0;
    set_fs(psp);
    wrfs16(env_segment(), PSP_ENV_SEGMENT);
}

uint16_t env_segment()
{
    return static_cast<uint16_t>(get_cs() + (reinterpret_cast<uintptr_t>(block) >> 4));
}

const char* env_get(const char* name)
{
    char* s = find(name);
    return s ? s + strlen(name) + 1 : nullptr;
}

bool env_set(const char* name, const char* value)
{
    uint16_t name_length = strlen(name), value_length = strlen(value);
    char* old = find(name);
    uint16_t old_length = old ? strlen(old) + 1 : 0;
    // Checked first, so that a value that does not fit leaves the old one.
    if (value_length && used - old_length + name_length + value_length + 3 > ENV_SIZE)
        return false;
    if (old) {
        memmove(old, old + old_length, block + used + 1 - (old + old_length));
        used -= old_length;
    }
    if (value_length) {
        char* s = block + used;
        for (uint16_t i = 0; i < name_length; ++i)
            *s++ = upper(name[i]);
        *s++ = '=';
        memcpy(s, value, value_length + 1);
        used += name_length + value_length + 2;
    }
    // Without strings the block is two NULs.
    block[used] = 0;
    block[used + 1] = 0;
    return true;
}

void env_list()
{
    for (const char* s = block; *s; s += strlen(s) + 1)
        say_line(s);
}
