// PROBE.COM: a child for the shell's tests, showing what the shell handed
// it and ending as told.
//   PROBE TAIL      the command tail as the kernel stored it: [length]text| (CR shown as |)
//   PROBE EXIT n    ends with status n
//   PROBE MEM       the parent's memory block and environment, in paragraphs,
//                   and the largest block still free
//   PROBE HANDLES   whether handles 5 to 19 are closed (none inherited)
//   PROBE HOG       takes every free paragraph and stays resident with it
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "platform/dos.h"

namespace {

uint16_t block_paragraphs(uint16_t segment)
{
    set_fs(static_cast<uint16_t>(segment - 1));
    return rdfs16(3);
}

int show_tail()
{
    uint16_t psp = get_cs();
    set_fs(psp);
    uint8_t length = rdfs8(PSP_TAIL);
    printf("[%u]", length);
    for (uint16_t i = 0; i <= length && i < 127; ++i) {
        char c = static_cast<char>(rdfs8(PSP_TAIL + 1 + i));
        putchar(c == '\r' ? '|' : c);
    }
    putchar('\n');
    return 0;
}

int show_memory()
{
    uint16_t psp = get_cs();
    set_fs(psp);
    uint16_t parent = rdfs16(0x16);
    set_fs(parent);
    uint16_t parent_env = rdfs16(PSP_ENV_SEGMENT);
    uint16_t parent_block = block_paragraphs(parent);
    // An environment inside the parent's own block costs nothing more.
    bool env_inside = parent_env > parent && parent_env < parent + parent_block;
    biosregs r;
    initregs(&r);
    r.ah = 0x48;
    r.bx = 0xFFFF;
    dos_call(r);
    printf("parent block %u environment %u largest free %u own %u\n", parent_block,
           env_inside ? 0u : block_paragraphs(parent_env), r.bx, block_paragraphs(psp));
    return 0;
}

int show_handles()
{
    int open = 0;
    for (uint16_t h = 5; h < 20; ++h) {
        biosregs r;
        initregs(&r);
        r.ax = 0x4400;
        r.bx = h;
        if (dos_call(r)) {
            printf("handle %u open\n", h);
            ++open;
        }
    }
    printf("%d open\n", open);
    return 0;
}

[[noreturn]] void hog_memory()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x48;
    r.bx = 0xFFFF;
    dos_call(r);
    uint16_t largest = r.bx;
    initregs(&r);
    r.ah = 0x48;
    r.bx = largest;
    bool taken = dos_call(r);
    printf("took %u\n", taken ? largest : 0u);
    fflush(stdout);
    initregs(&r);
    r.ax = 0x3100;
    r.dx = block_paragraphs(get_cs());
    for (;;)
        dos_call(r);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc >= 2 && strcmp(argv[1], "TAIL") == 0)
        return show_tail();
    if (argc >= 3 && strcmp(argv[1], "EXIT") == 0)
        return atoi(argv[2]);
    if (argc >= 2 && strcmp(argv[1], "MEM") == 0)
        return show_memory();
    if (argc >= 2 && strcmp(argv[1], "HANDLES") == 0)
        return show_handles();
    if (argc >= 2 && strcmp(argv[1], "HOG") == 0)
        hog_memory();
    puts("usage: PROBE TAIL | EXIT n | MEM | HANDLES | HOG");
    return 255;
}
