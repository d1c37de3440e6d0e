// Program end: every stream is flushed and closed, then the kernel gets the
// low byte of the status.
#include <stdlib.h>
#include "libc/internal.h"
#include "platform/dos.h"

void _exit(int status)
{
    biosregs r;
    initregs(&r);
    r.ax = 0x4C00 | static_cast<uint8_t>(status);
    for (;;)
        dos_call(r);
}

void exit(int status)
{
    __stdio_close_all();
    _exit(status);
}

void abort()
{
    _exit(3);
}

int atoi(const char* s)
{
    bool negative = false;
    while (*s == ' ' || *s == '\t')
        ++s;
    if (*s == '-' || *s == '+')
        negative = (*s++ == '-');
    int v = 0;
    while (*s >= '0' && *s <= '9')
        v = v * 10 + (*s++ - '0');
    return negative ? -v : v;
}

unsigned long strtoul(const char* s, char** end, int base)
{
    while (*s == ' ' || *s == '\t')
        ++s;
    if (base == 0)
        base = (s[0] == '0' && (s[1] | 0x20) == 'x') ? 16 : 10;
    if (base == 16 && s[0] == '0' && (s[1] | 0x20) == 'x')
        s += 2;
    unsigned long v = 0;
    for (;; ++s) {
        int d;
        if (*s >= '0' && *s <= '9')
            d = *s - '0';
        else if ((*s | 0x20) >= 'a' && (*s | 0x20) <= 'z')
            d = (*s | 0x20) - 'a' + 10;
        else
            break;
        if (d >= base)
            break;
        v = v * base + d;
    }
    if (end)
        *end = const_cast<char*>(s);
    return v;
}
