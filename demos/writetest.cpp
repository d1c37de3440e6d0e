// Creates (or empties) the named file and writes a short text into it
// through a buffered text stream, reporting each step.
#include <stdio.h>

int main(int argc, char** argv)
{
    if (argc < 2) {
        puts("No file name");
        return 1;
    }
    FILE* file = fopen(argv[1], "w");
    if (!file) {
        puts("Error opening file");
        return 2;
    }
    // The text with its terminating zero: 7 items of one byte.
    static const char item[] = "Testi\n";
    if (fwrite(item, 1, sizeof item, file) == 0 || fflush(file) != 0)
        puts("Error writing");
    else
        puts("Write OK");
    if (fclose(file) != 0)
        puts("Error closing file");
    return 0;
}
