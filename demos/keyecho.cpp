// Echoes every key read without echo, until the kernel ends the program.
#include <stdio.h>
#include "platform/dos.h"

int main()
{
    for (;;)
        putchar(dos_key_noecho());
}
