// The first program of the kernel's test image, a small runner: it runs the
// lines of the file named by its argument, then lines typed at its prompt
// "K>", until EXIT. A line is a program on C: with its arguments (run
// through AH=4B00h, then "status S type T" from AH=4Dh), or one of:
//   MEM            what AH=48h BX=FFFFh offers, in paragraphs
//   INTO FILE PROG ARGS   runs PROG with its standard input from FILE
//                  (AH=46h on handle 0, put back after)
//   OUTTO FILE PROG ARGS  the same with its standard output to FILE
//   PARENTMEM      what AH=48h BX=FFFFh offered the program that started
//                  this one: this one's environment and block, their two
//                  control blocks and what is free behind them
//   DATE           the date and time (AH=2Ah, 2Ch)
//   NEARMIDNIGHT   sets the firmware's tick count (int 1Ah AH=01h) to two
//                  seconds before midnight
//   STACKS OFF SIZE N   the kernel's N stacks of SIZE bytes from 0060h:OFF
//                  (decimal), filled with 5Ah at boot: the bytes each has used
//   EXIT           ends the runner
#include <stdio.h>
#include <string.h>
#include "platform/dos.h"

namespace {

uint16_t near(const void* p) { return static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)); }

// The next blank-separated word of `p` (null when none); `p` moves behind it.
char* next_word(char*& p)
{
    while (*p == ' ')
        ++p;
    if (!*p)
        return nullptr;
    char* word = p;
    while (*p && *p != ' ')
        ++p;
    if (*p)
        *p++ = 0;
    return word;
}

uint16_t free_paragraphs()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x48;
    r.bx = 0xFFFF;
    dos_call(r);
    return r.bx;
}

// Runs a program; prints how it ended unless `quiet` (its output may be
// going to a file), and returns that line's words.
void run(const char* program, const char* args, char* ending = nullptr)
{
    char path[80];
    snprintf(path, sizeof path, "C:\\%s%s", program, strchr(program, '.') ? "" : ".COM");
    char tail[128];
    size_t n = strlen(args);
    if (n > 125)
        n = 125;
    tail[0] = static_cast<char>(n ? n + 1 : 0);
    tail[1] = ' ';
    memcpy(tail + (n ? 2 : 1), args, n);
    tail[(n ? 2 : 1) + n] = '\r';
    struct [[gnu::packed]] {
        uint16_t environment;
        uint16_t tail_off, tail_seg;
        uint16_t fcb1_off, fcb1_seg, fcb2_off, fcb2_seg;
    } block = {0, near(tail), get_ds(), 0x5C, get_ds(), 0x6C, get_ds()};
    fflush(stdout);
    biosregs r;
    initregs(&r);
    r.ax = 0x4B00;
    r.dx = near(path);
    r.bx = near(&block);
    char line[40];
    if (!dos_call(r)) {
        snprintf(line, sizeof line, "exec error %u\n", r.ax);
    } else {
        initregs(&r);
        r.ah = 0x4D;
        dos_call(r);
        snprintf(line, sizeof line, "status %u type %u\n", r.al, r.ah);
    }
    if (ending)
        strcpy(ending, line);
    else
        fputs(line, stdout);
}

// Handle `target` (0 or 1) made a duplicate of `file`'s; returns a copy of
// what it was, to be put back.
uint16_t redirect(uint16_t target, uint16_t file)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x45;
    r.bx = target;
    dos_call(r);
    uint16_t saved = r.ax;
    initregs(&r);
    r.ah = 0x46;
    r.bx = file;
    r.cx = target;
    dos_call(r);
    return saved;
}

void restore(uint16_t target, uint16_t saved, uint16_t file)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x46;
    r.bx = saved;
    r.cx = target;
    dos_call(r);
    initregs(&r);
    r.ah = 0x3E;
    r.bx = saved;
    dos_call(r);
    initregs(&r);
    r.ah = 0x3E;
    r.bx = file;
    dos_call(r);
}

// INTO FILE PROG ARGS: standard input from FILE; OUTTO FILE PROG ARGS:
// standard output to FILE (created). The two halves of a pipe.
void run_redirected(bool output, char* rest)
{
    char* file = next_word(rest);
    char* program = next_word(rest);
    if (!file || !program) {
        puts("INTO|OUTTO FILE PROGRAM [ARGS]");
        return;
    }
    biosregs r;
    initregs(&r);
    r.ax = output ? 0x3C00 : 0x3D00;
    r.dx = near(file);
    if (!dos_call(r)) {
        printf("open error %u\n", r.ax);
        return;
    }
    uint16_t handle = r.ax;
    fflush(stdout);
    uint16_t target = output ? 1 : 0;
    uint16_t saved = redirect(target, handle);
    char ending[40];
    run(program, rest, ending);
    fflush(stdout);
    restore(target, saved, handle);
    fputs(ending, stdout);
}

// False at EXIT.
bool perform(char* line)
{
    for (char* c = line; *c; ++c)
        if (*c == '\r' || *c == '\n')
            *c = 0;
    char* rest = line;
    char* command = next_word(rest);
    if (!command)
        return true;
    if (!strcmp(command, "EXIT"))
        return false;
    if (!strcmp(command, "MEM"))
        printf("free %u paragraphs\n", free_paragraphs());
    else if (!strcmp(command, "DATE")) {
        biosregs d, t;
        initregs(&d);
        d.ah = 0x2A;
        dos_call(d);
        initregs(&t);
        t.ah = 0x2C;
        dos_call(t);
        printf("date %04u-%02u-%02u day %u time %02u:%02u:%02u\n", d.cx, d.dh, d.dl, d.al, t.ch, t.cl, t.dh);

    } else if (!strcmp(command, "NEARMIDNIGHT")) {
        // 1,573,040 ticks a day (1800B0h), 36 of them about two seconds.
        biosregs k;
        initregs(&k);
        k.ah = 0x01;
        k.cx = 0x0018;
        k.dx = 0x00B0 - 36;
        intcall(0x1A, &k, &k);
    } else if (!strcmp(command, "STACKS")) {
        unsigned values[3] = {0, 0, 0};
        for (unsigned& v : values) {
            char* w = next_word(rest);
            for (; w && *w; ++w)
                v = v * 10 + static_cast<unsigned>(*w - '0');
        }
        set_fs(0x0060);
        for (unsigned level = 0; level < values[2]; ++level) {
            uint16_t bottom = static_cast<uint16_t>(values[0] + values[1] * (values[2] - 1 - level));
            unsigned untouched = 0;
            while (untouched < values[1] && rdfs8(static_cast<uint16_t>(bottom + untouched)) == 0x5A)
                ++untouched;
            printf("stack %u used %u bytes\n", level, values[1] - untouched);
        }
    } else if (!strcmp(command, "PARENTMEM")) {
        uint16_t psp = get_cs();
        set_fs(psp);
        uint16_t env = rdfs16(0x2C);
        set_fs(static_cast<uint16_t>(psp - 1));
        uint16_t own = rdfs16(3);
        set_fs(static_cast<uint16_t>(env - 1));
        uint16_t env_size = rdfs16(3);
        printf("free for the parent %u paragraphs\n", free_paragraphs() + own + env_size + 2);
    } else if (!strcmp(command, "INTO") || !strcmp(command, "OUTTO"))
        run_redirected(command[0] == 'O', rest);
    else
        run(command, rest);
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    printf("KTEST started, free %u paragraphs\n", free_paragraphs());
    char line[130];
    if (argc > 1) {
        FILE* script = fopen(argv[1], "r");
        if (!script) {
            printf("cannot open %s\n", argv[1]);
        } else {
            while (fgets(line, sizeof line, script)) {
                printf("K>%s", line);
                if (!perform(line))
                    return 0;
            }
            fclose(script);
        }
    }
    for (;;) {
        printf("K>");
        fflush(stdout);
        if (!fgets(line, sizeof line, stdin))
            return 1;
        if (!perform(line))
            return 0;
    }
}
