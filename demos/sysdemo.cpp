// Shows the kernel's buffered line input: reads one line and echoes it.
#include <stdint.h>
#include <stdio.h>
#include "platform/dos.h"

#ifdef __clang__
#define BUILT_WITH "clang++ " __clang_version__
#else
#define BUILT_WITH "GNU C++ " __VERSION__
#endif

int main()
{
    puts("This example was compiled with " BUILT_WITH ".");
    puts("This program demonstrates the workings of DOS kernel syscalls.");
    puts("Type something:");

    // Capacity 60 with the closing CR, count 0: set as one word.
    uint8_t line[62];
    *reinterpret_cast<uint16_t*>(line) = 0x003C;
    dos_read_line(line);

    fputs("You typed: ", stdout);
    // The CR ends the line; the end of the data area ends it too, in case a
    // kernel ever leaves the CR out.
    for (unsigned i = 2; i < sizeof line && line[i] != '\r'; ++i)
        putchar(line[i]);
    putchar('\n');
    return 0;
}
