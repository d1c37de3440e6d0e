// Formatted output: %s %c %d %i %u %x %X %% with the flags '-' and '0',
// a width and a precision (both may be '*'), and the sizes h and l.
#include <stdio.h>
#include <string.h>

namespace {

struct Sink {
    FILE* file;     // null: into `out`
    char* out;
    size_t room;    // bytes that may still be stored in `out` (NUL excluded)
    int count;
    bool failed;

    void put(char c)
    {
        ++count;
        if (file) {
            if (fputc(c, file) == EOF)
                failed = true;
        } else if (room) {
            *out++ = c;
            --room;
        }
    }
    void repeat(char c, int n)
    {
        while (n-- > 0)
            put(c);
    }
};

int format(Sink& sink, const char* fmt, va_list ap)
{
    for (; *fmt; ++fmt) {
        if (*fmt != '%') {
            sink.put(*fmt);
            continue;
        }
        ++fmt;
        bool left = false, zero = false;
        for (;; ++fmt) {
            if (*fmt == '-')
                left = true;
            else if (*fmt == '0')
                zero = true;
            else
                break;
        }
        int width = 0;
        if (*fmt == '*') {
            width = va_arg(ap, int);
            if (width < 0) {
                left = true;
                width = -width;
            }
            ++fmt;
        } else {
            while (*fmt >= '0' && *fmt <= '9')
                width = width * 10 + (*fmt++ - '0');
        }
        int precision = -1;
        if (*fmt == '.') {
            ++fmt;
            precision = 0;
            if (*fmt == '*') {
                precision = va_arg(ap, int);
                ++fmt;
            } else {
                while (*fmt >= '0' && *fmt <= '9')
                    precision = precision * 10 + (*fmt++ - '0');
            }
        }
        bool half = false;
        while (*fmt == 'l' || *fmt == 'h') {
            half = (*fmt == 'h');
            ++fmt;
        }

        char digits[12];
        const char* text = digits;
        int len = 0;
        char sign = 0;
        switch (*fmt) {
        case 's': {
            text = va_arg(ap, const char*);
            if (!text)
                text = "(null)";
            len = strlen(text);
            if (precision >= 0 && len > precision)
                len = precision;
            precision = -1;
            break;
        }
        case 'c':
            digits[0] = static_cast<char>(va_arg(ap, int));
            len = 1;
            break;
        case 'd':
        case 'i':
        case 'u':
        case 'x':
        case 'X': {
            unsigned value = va_arg(ap, unsigned);
            if (half)
                value = (*fmt == 'd' || *fmt == 'i') ? static_cast<unsigned>(static_cast<short>(value))
                                                     : static_cast<unsigned short>(value);
            if ((*fmt == 'd' || *fmt == 'i') && static_cast<int>(value) < 0) {
                sign = '-';
                value = -value;
            }
            unsigned base = (*fmt == 'x' || *fmt == 'X') ? 16 : 10;
            const char* set = (*fmt == 'X') ? "0123456789ABCDEF" : "0123456789abcdef";
            char* end = digits + sizeof digits;
            char* p = end;
            while (value) {
                *--p = set[value % base];
                value /= base;
            }
            if (precision < 0 && p == end)
                *--p = '0';
            text = p;
            len = end - p;
            break;
        }
        case '%':
            digits[0] = '%';
            len = 1;
            break;
        default:
            // Unknown conversion: shown as it stands.
            sink.put('%');
            if (!*fmt)
                return sink.count;
            sink.put(*fmt);
            continue;
        }
        int zeros = precision > len ? precision - len : 0;
        int body = len + zeros + (sign ? 1 : 0);
        int pad = width > body ? width - body : 0;
        if (zero && !left && precision < 0) {
            zeros += pad;
            pad = 0;
        }
        if (!left)
            sink.repeat(' ', pad);
        if (sign)
            sink.put(sign);
        sink.repeat('0', zeros);
        for (int i = 0; i < len; ++i)
            sink.put(text[i]);
        if (left)
            sink.repeat(' ', pad);
    }
    return sink.count;
}

}  // namespace

extern "C" {

int vfprintf(FILE* f, const char* fmt, va_list ap)
{
    Sink sink{f, nullptr, 0, 0, false};
    int n = format(sink, fmt, ap);
    return sink.failed ? -1 : n;
}

int vprintf(const char* fmt, va_list ap) { return vfprintf(stdout, fmt, ap); }

int vsnprintf(char* s, size_t n, const char* fmt, va_list ap)
{
    Sink sink{nullptr, s, n ? n - 1 : 0, 0, false};
    int count = format(sink, fmt, ap);
    if (n)
        *sink.out = '\0';
    return count;
}

int vsprintf(char* s, const char* fmt, va_list ap) { return vsnprintf(s, 0xFFFF, fmt, ap); }

int printf(const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(stdout, fmt, ap);
    va_end(ap);
    return n;
}

int fprintf(FILE* f, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vfprintf(f, fmt, ap);
    va_end(ap);
    return n;
}

int sprintf(char* s, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int n = vsnprintf(s, 0xFFFF, fmt, ap);
    va_end(ap);
    return n;
}

int snprintf(char* s, size_t n, const char* fmt, ...)
{
    va_list ap;
    va_start(ap, fmt);
    int count = vsnprintf(s, n, fmt, ap);
    va_end(ap);
    return count;
}

}
