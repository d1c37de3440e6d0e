// C++ start-up: gives back the memory the program does not use, builds the
// argument and environment lists, runs main and ends with its status.
#include <stdlib.h>
#include <string.h>
#include "libc/internal.h"
#include "platform/dos.h"

extern "C" char __heap_start[];
extern "C" char __stack_size[];
extern "C" uint16_t __memory_top;
uint16_t __memory_top;

int main(int argc, char** argv);

char** environ;

namespace {

char* empty_list[1];

// The block holds the image, the heap and the stack and nothing more, so the
// kernel can hand the rest to whoever allocates next.
void shrink_memory_block()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x4A;
    r.es = get_cs();
    r.bx = __memory_top >> 4;
    dos_call(r);
}

// Copies the environment strings; returns the far position of the word
// behind them (the string count in front of the program path), or null.
far_ptr copy_environment(uint16_t env_seg)
{
    environ = empty_list;
    if (env_seg == 0)
        return far_ptr{0, 0};
    set_fs(env_seg);
    uint16_t count = 0;
    uint16_t off = 0;
    while (rdfs8(off) != 0) {
        while (rdfs8(off) != 0)
            ++off;
        ++off;
        ++count;
    }
    far_ptr after{static_cast<uint16_t>(off + 1), env_seg};
    // A block without strings may be written as one zero or as two; the
    // string count (1) behind it tells which.
    if (count == 0 && rdfs8(1) == 0 && rdfs16(2) == 1)
        after.off = 2;
    char** list = static_cast<char**>(malloc((count + 1) * sizeof(char*)));
    char* text = off ? static_cast<char*>(malloc(off)) : nullptr;
    if (!list || (off && !text)) {
        free(list);
        free(text);
        return after;
    }
    far_copy_in(text, far_ptr{0, env_seg}, off);
    for (uint16_t i = 0; i < count; ++i) {
        list[i] = text;
        text += strlen(text) + 1;
    }
    list[count] = nullptr;
    environ = list;
    return after;
}

// Splits the command tail: blanks and tabs separate arguments, double quotes
// group (and are dropped), an empty pair of quotes gives an empty argument.
// Returns the number of arguments written into `out` (null: only counts).
int split_tail(const char* tail, uint8_t len, char* out, char** argv)
{
    int argc = 0;
    uint8_t i = 0;
    for (;;) {
        while (i < len && (tail[i] == ' ' || tail[i] == '\t'))
            ++i;
        if (i >= len)
            return argc;
        if (argv)
            argv[argc] = out;
        bool quoted = false;
        while (i < len) {
            char c = tail[i];
            if (c == '"') {
                quoted = !quoted;
            } else if (!quoted && (c == ' ' || c == '\t')) {
                break;
            } else if (out) {
                *out++ = c;
            }
            ++i;
        }
        if (out)
            *out++ = '\0';
        ++argc;
    }
}

}  // namespace

extern "C" [[noreturn]] void __libc_start()
{
    uint16_t stack = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__stack_size));
    uint16_t heap_end = __memory_top - stack;
    uint16_t heap_begin = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(__heap_start));
    __heap_init(heap_begin, heap_end > heap_begin ? heap_end : heap_begin);
    shrink_memory_block();
    __stdio_init();

    uint16_t psp = get_cs();
    far_ptr path = copy_environment(psp_env_segment(psp));

    // The tail ends at its length byte or at the CR the kernel puts behind it.
    char tail[128];
    set_fs(psp);
    uint8_t len = rdfs8(PSP_TAIL);
    if (len > 127)
        len = 127;
    far_copy_in(tail, far_ptr{PSP_TAIL + 1, psp}, len);
    for (uint8_t i = 0; i < len; ++i)
        if (tail[i] == '\r')
            len = i;

    // Argument 0 is the program path the kernel stored behind the strings.
    char program[80];
    uint16_t program_len = 0;
    if (path.seg) {
        set_fs(path.seg);
        if (rdfs16(path.off) >= 1) {
            uint16_t off = path.off + 2;
            while (program_len < sizeof program - 1 && rdfs8(off + program_len))
                ++program_len;
            far_copy_in(program, far_ptr{off, path.seg}, program_len);
        }
    }
    program[program_len] = '\0';

    int argc = 1 + split_tail(tail, len, nullptr, nullptr);
    char** argv = static_cast<char**>(malloc((argc + 1) * sizeof(char*)));
    char* text = static_cast<char*>(malloc(program_len + 1 + len + argc));
    if (argv && text) {
        strcpy(text, program);
        argv[0] = text;
        split_tail(tail, len, text + program_len + 1, argv + 1);
        argv[argc] = nullptr;
    } else {
        free(argv);
        free(text);
        argc = 0;
        argv = empty_list;
    }
    exit(main(argc, argv));
}
