// Console output through handles 1 and 2, number formatting, and the small
// string helpers the command parser needs.
#include <string.h>

#include "kernel/shell/shell.h"

void write_to(uint16_t handle, const char* text, uint16_t length)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x40;
    r.bx = handle;
    r.cx = length;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(text));
    dos_call(r);
}

void say(const char* text) { write_to(1, text, strlen(text)); }

void new_line() { write_to(1, "\r\n", 2); }

void say_line(const char* text)
{
    say(text);
    new_line();
}

void complain(const char* text)
{
    write_to(2, text, strlen(text));
    write_to(2, "\r\n", 2);
}

char* put_number(char* out, uint32_t value, uint8_t width, bool commas)
{
    char digits[16];
    uint8_t n = 0;
    do {
        if (commas && n % 4 == 3)
            digits[n++] = ',';
        digits[n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value);
    while (width > n) {
        *out++ = ' ';
        --width;
    }
    while (n)
        *out++ = digits[--n];
    return out;
}

char* put_text(char* out, const char* text)
{
    while (*text)
        *out++ = *text++;
    return out;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 0x20) : c; }

bool is_blank(char c) { return c == ' ' || c == '\t'; }

bool is_separator(char c) { return is_blank(c) || c == ',' || c == ';' || c == '='; }

const char* skip_blanks(const char* s)
{
    while (is_blank(*s))
        ++s;
    return s;
}

bool same_word(const char* a, const char* b)
{
    while (*a && upper(*a) == upper(*b)) {
        ++a;
        ++b;
    }
    return *a == 0 && *b == 0;
}

const char* take_word(const char* s, char* out, uint16_t room)
{
    while (is_separator(*s))
        ++s;
    uint16_t n = 0;
    while (*s && !is_separator(*s)) {
        if (n + 1 < room)
            out[n++] = *s;
        ++s;
    }
    out[n] = 0;
    return s;
}

void copy_text(char* out, const char* text, uint16_t room)
{
    uint16_t n = 0;
    while (text[n] && n + 1 < room) {
        out[n] = text[n];
        ++n;
    }
    out[n] = 0;
}
