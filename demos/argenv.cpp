// Lists the arguments and the environment strings the program was given.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

int main(int argc, char** argv)
{
    puts("Arguments:");
    for (uint16_t i = 0; i < static_cast<uint16_t>(argc); ++i)
        puts(argv[i]);
    puts("\nEnvironment:");
    for (char** e = environ; *e; ++e)
        puts(*e);
    return 1;
}
