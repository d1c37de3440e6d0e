// Buffered streams over kernel handles.
//
// Text streams turn LF into CR LF on write and CR LF into LF on read, and a
// 1Ah byte ends a text stream on read. The console (a character device) is
// line-buffered, files are fully buffered, standard error is unbuffered.
// Before standard input asks the kernel for more, standard output is
// flushed, so a prompt is always on the screen before the program waits.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include "libc/internal.h"
#include "platform/dos.h"

int errno;

enum : uint8_t {
    F_READ = 0x01,
    F_WRITE = 0x02,
    F_APPEND = 0x04,
    F_TEXT = 0x08,
    F_LINEBUF = 0x10,
    F_UNBUF = 0x20,
    F_EOF = 0x40,
    F_ERR = 0x80,
};

enum : uint8_t { IDLE, READING, WRITING };

struct FILE {
    int16_t handle;      // -1: slot free
    uint8_t flags;
    uint8_t state;
    uint8_t* buf;
    uint16_t size;       // buffer capacity
    uint16_t pos;        // reading: next byte; writing: bytes held
    uint16_t len;        // reading: bytes valid
    uint8_t one;         // the buffer of an unbuffered stream
};

namespace {

FILE streams[FOPEN_MAX];

bool kernel(biosregs& r)
{
    if (dos_call(r))
        return true;
    errno = r.ax;
    return false;
}

// Write or read through the kernel; returns the count moved, -1 on error.
int32_t kernel_io(uint8_t function, int16_t handle, void* data, uint16_t n)
{
    biosregs r;
    initregs(&r);
    r.ah = function;
    r.bx = handle;
    r.cx = n;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(data));
    return kernel(r) ? r.ax : -1;
}

int32_t kernel_seek(int16_t handle, int32_t off, uint8_t whence)
{
    biosregs r;
    initregs(&r);
    r.ax = 0x4200 | whence;
    r.bx = handle;
    r.cx = static_cast<uint16_t>(static_cast<uint32_t>(off) >> 16);
    r.dx = static_cast<uint16_t>(off);
    if (!kernel(r))
        return -1;
    return static_cast<int32_t>(static_cast<uint32_t>(r.dx) << 16 | r.ax);
}

bool is_device(int16_t handle)
{
    biosregs r;
    initregs(&r);
    r.ax = 0x4400;
    r.bx = handle;
    return dos_call(r) && (r.dx & 0x80);
}

bool kernel_close(int16_t handle)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x3E;
    r.bx = handle;
    return kernel(r);
}

void setup_buffer(FILE* f)
{
    if (f->buf || (f->flags & F_UNBUF))
        return;
    uint16_t want = (f->flags & F_LINEBUF) ? 128 : BUFSIZ;
    f->buf = static_cast<uint8_t*>(malloc(want));
    if (f->buf) {
        f->size = want;
    } else {
        f->flags |= F_UNBUF;
    }
}

uint8_t* buffer_of(FILE* f)
{
    return (f->flags & F_UNBUF) ? &f->one : f->buf;
}

// Hands the held bytes to the kernel. The buffer is empty afterwards even
// when the kernel refused them, so a failed flush is not retried by close.
int flush_writes(FILE* f)
{
    uint16_t n = f->pos;
    f->pos = 0;
    if (n == 0)
        return 0;
    if (f->flags & F_APPEND)
        kernel_seek(f->handle, 0, SEEK_END);
    int32_t done = kernel_io(0x40, f->handle, buffer_of(f), n);
    if (done != n) {
        if (done >= 0)
            errno = ENOSPC;
        f->flags |= F_ERR;
        return EOF;
    }
    return 0;
}

// Leaves reading: the kernel's position goes back over what was read ahead.
void drop_read_ahead(FILE* f)
{
    if (f->len > f->pos)
        kernel_seek(f->handle, -static_cast<int32_t>(f->len - f->pos), SEEK_CUR);
    f->pos = f->len = 0;
}

bool enter_state(FILE* f, uint8_t state)
{
    if (!f || f->handle < 0)
        return false;
    if (f->state == state)
        return true;
    if (state == WRITING && !(f->flags & F_WRITE))
        return false;
    if (state == READING && !(f->flags & F_READ))
        return false;
    if (f->state == WRITING && flush_writes(f))
        return false;
    if (f->state == READING)
        drop_read_ahead(f);
    setup_buffer(f);
    f->pos = f->len = 0;
    f->state = state;
    return true;
}

int put_raw(FILE* f, uint8_t c)
{
    uint16_t cap = (f->flags & F_UNBUF) ? 1 : f->size;
    buffer_of(f)[f->pos++] = c;
    if (f->pos >= cap)
        return flush_writes(f);
    return 0;
}

// Next raw byte from the kernel through the buffer; EOF at the end.
int get_raw(FILE* f)
{
    if (f->pos >= f->len) {
        if (f->flags & F_EOF)
            return EOF;
        if (f == stdin || (f->flags & F_LINEBUF))
            fflush(stdout);
        uint16_t cap = (f->flags & F_UNBUF) ? 1 : f->size;
        int32_t n = kernel_io(0x3F, f->handle, buffer_of(f), cap);
        if (n <= 0) {
            f->flags |= (n < 0) ? F_ERR : F_EOF;
            return EOF;
        }
        f->pos = 0;
        f->len = static_cast<uint16_t>(n);
    }
    return buffer_of(f)[f->pos++];
}

FILE* free_slot()
{
    for (FILE& f : streams)
        if (f.handle < 0)
            return &f;
    errno = EDOS_TOO_MANY_OPEN;
    return nullptr;
}

void init_stream(FILE* f, int16_t handle, uint8_t flags)
{
    f->handle = handle;
    f->flags = flags;
    f->state = IDLE;
    f->buf = nullptr;
    f->size = 0;
    f->pos = f->len = 0;
}

}  // namespace

FILE* stdin = &streams[0];
FILE* stdout = &streams[1];
FILE* stderr = &streams[2];

void __stdio_init()
{
    for (FILE& f : streams)
        f.handle = -1;
    init_stream(stdin, 0, F_READ | F_TEXT);
    init_stream(stdout, 1, F_WRITE | F_TEXT);
    init_stream(stderr, 2, F_WRITE | F_TEXT | F_UNBUF);
    if (is_device(0))
        stdin->flags |= F_LINEBUF;
    if (is_device(1))
        stdout->flags |= F_LINEBUF;
}

void __stdio_close_all()
{
    for (FILE& f : streams)
        if (f.handle >= 0)
            fclose(&f);
}

FILE* fopen(const char* name, const char* mode)
{
    FILE* f = free_slot();
    if (!f)
        return nullptr;
    uint8_t flags = F_TEXT;
    char kind = *mode++;
    bool plus = false;
    for (; *mode; ++mode) {
        if (*mode == '+')
            plus = true;
        else if (*mode == 'b')
            flags &= ~F_TEXT;
        else if (*mode == 't')
            flags |= F_TEXT;
    }
    if (kind == 'r')
        flags |= plus ? F_READ | F_WRITE : F_READ;
    else if (kind == 'w' || kind == 'a')
        flags |= plus ? F_READ | F_WRITE : F_WRITE;
    else {
        errno = EINVAL;
        return nullptr;
    }
    if (kind == 'a')
        flags |= F_APPEND;

    biosregs r;
    initregs(&r);
    r.ah = 0x3D;
    r.al = (flags & F_READ) ? ((flags & F_WRITE) ? 2 : 0) : 1;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
    int16_t handle;
    if (dos_call(r)) {
        handle = r.ax;
        // Writing from scratch cuts an existing file to length 0 (a write of
        // no bytes at position 0); a device is never cut.
        if (kind == 'w' && !is_device(handle) && kernel_io(0x40, handle, nullptr, 0) < 0) {
            kernel_close(handle);
            return nullptr;
        }
    } else if (kind != 'r' && r.ax == EDOS_FILE_NOT_FOUND) {
        initregs(&r);
        r.ah = 0x3C;
        r.cx = 0;
        r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
        if (!kernel(r))
            return nullptr;
        handle = r.ax;
    } else {
        errno = r.ax;
        return nullptr;
    }
    init_stream(f, handle, flags);
    if (is_device(handle))
        f->flags |= F_LINEBUF;
    return f;
}

int fflush(FILE* f)
{
    if (!f) {
        int result = 0;
        for (FILE& s : streams)
            if (s.handle >= 0 && fflush(&s))
                result = EOF;
        return result;
    }
    if (f->handle < 0)
        return EOF;
    if (f->state == WRITING)
        return flush_writes(f);
    return 0;
}

int fclose(FILE* f)
{
    if (!f || f->handle < 0)
        return EOF;
    int result = fflush(f);
    if (!kernel_close(f->handle))
        result = EOF;
    free(f->buf);
    f->handle = -1;
    return result;
}

int fputc(int c, FILE* f)
{
    if (!enter_state(f, WRITING))
        return EOF;
    uint8_t byte = static_cast<uint8_t>(c);
    if (byte == '\n' && (f->flags & F_TEXT) && put_raw(f, '\r'))
        return EOF;
    if (put_raw(f, byte))
        return EOF;
    if (byte == '\n' && (f->flags & F_LINEBUF) && flush_writes(f))
        return EOF;
    return byte;
}

int putc(int c, FILE* f) { return fputc(c, f); }
int putchar(int c) { return fputc(c, stdout); }

int fgetc(FILE* f)
{
    if (!enter_state(f, READING))
        return EOF;
    int c = get_raw(f);
    if (!(f->flags & F_TEXT) || c == EOF)
        return c;
    if (c == 0x1A) {
        // The end of a text stream; the byte stays unread.
        --f->pos;
        f->flags |= F_EOF;
        return EOF;
    }
    if (c == '\r') {
        int next = get_raw(f);
        if (next == '\n')
            return '\n';
        if (next != EOF)
            --f->pos;
        else
            f->flags &= ~F_EOF;  // the CR was the last byte; EOF comes next
    }
    return c;
}

int getc(FILE* f) { return fgetc(f); }
int getchar() { return fgetc(stdin); }

size_t fwrite(const void* buf, size_t size, size_t n, FILE* f)
{
    const uint8_t* p = static_cast<const uint8_t*>(buf);
    size_t items = 0;
    for (; items < n; ++items)
        for (size_t i = 0; i < size; ++i)
            if (fputc(*p++, f) == EOF)
                return items;
    return items;
}

size_t fread(void* buf, size_t size, size_t n, FILE* f)
{
    if (size == 0)
        return 0;
    uint8_t* p = static_cast<uint8_t*>(buf);
    size_t total = size * n;
    size_t got = 0;
    if (!(f->flags & F_TEXT) && enter_state(f, READING)) {
        // Binary: take what is buffered, then large pieces straight from
        // the kernel into the caller's memory.
        while (got < total) {
            if (f->pos < f->len) {
                uint16_t take = f->len - f->pos;
                if (take > total - got)
                    take = total - got;
                memcpy(p + got, buffer_of(f) + f->pos, take);
                f->pos += take;
                got += take;
            } else if (total - got >= BUFSIZ && !(f->flags & (F_EOF | F_UNBUF))) {
                uint16_t want = static_cast<uint16_t>(total - got) & ~(BUFSIZ - 1);
                int32_t k = kernel_io(0x3F, f->handle, p + got, want);
                if (k <= 0) {
                    f->flags |= (k < 0) ? F_ERR : F_EOF;
                    break;
                }
                got += k;
            } else {
                int c = get_raw(f);
                if (c == EOF)
                    break;
                p[got++] = static_cast<uint8_t>(c);
            }
        }
        return got / size;
    }
    for (; got < total; ++got) {
        int c = fgetc(f);
        if (c == EOF)
            break;
        p[got] = static_cast<uint8_t>(c);
    }
    return got / size;
}

char* fgets(char* s, int n, FILE* f)
{
    int i = 0;
    while (i < n - 1) {
        int c = fgetc(f);
        if (c == EOF)
            break;
        s[i++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    if (i == 0 || (f->flags & F_ERR))
        return nullptr;
    s[i] = '\0';
    return s;
}

int fputs(const char* s, FILE* f)
{
    for (; *s; ++s)
        if (fputc(*s, f) == EOF)
            return EOF;
    return 0;
}

int puts(const char* s)
{
    if (fputs(s, stdout) == EOF || fputc('\n', stdout) == EOF)
        return EOF;
    return 0;
}

long ftell(FILE* f)
{
    if (!f || f->handle < 0)
        return -1;
    int32_t here = kernel_seek(f->handle, 0, SEEK_CUR);
    if (here < 0)
        return -1;
    if (f->state == READING)
        return here - (f->len - f->pos);
    if (f->state == WRITING)
        return here + f->pos;
    return here;
}

int fseek(FILE* f, long off, int whence)
{
    if (!f || f->handle < 0)
        return -1;
    if (f->state == WRITING && flush_writes(f))
        return -1;
    if (f->state == READING) {
        if (whence == SEEK_CUR)
            off -= f->len - f->pos;
        f->pos = f->len = 0;
    }
    f->state = IDLE;
    f->flags &= ~F_EOF;
    return kernel_seek(f->handle, off, static_cast<uint8_t>(whence)) < 0 ? -1 : 0;
}

void rewind(FILE* f)
{
    fseek(f, 0, SEEK_SET);
    clearerr(f);
}

int feof(FILE* f) { return f->flags & F_EOF; }
int ferror(FILE* f) { return f->flags & F_ERR; }
void clearerr(FILE* f) { f->flags &= ~(F_EOF | F_ERR); }
int fileno(FILE* f) { return f->handle; }

int remove(const char* name)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x41;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
    return kernel(r) ? 0 : -1;
}
