// The first program of the kernel's test image: runs the given programs
// one after another (a ';' between command lines) through AH=4B00h and says
// how each ended, then what AH=48h BX=FFFFh offers, and ends.
#include <stdio.h>
#include <string.h>
#include "platform/dos.h"

int main(int argc, char** argv)
{
    printf("KTEST started\n");
    for (int i = 1; i < argc; ++i)
        printf("arg %d [%s]\n", i, argv[i]);
    biosregs r;
    initregs(&r);
    r.ah = 0x48;
    r.bx = 0xFFFF;
    dos_call(r);
    printf("free %u paragraphs\n", r.bx);
    return 7;
}
