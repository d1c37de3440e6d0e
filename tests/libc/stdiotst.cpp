// Exercises the target's stream layer against the kernel and prints what it
// saw, one result per line, for the host test to compare.
#include <errno.h>
#include <stdio.h>
#include <string.h>

namespace {

void make(const char* name, const char* mode, const char* bytes, size_t n)
{
    FILE* f = fopen(name, mode);
    fwrite(bytes, 1, n, f);
    fclose(f);
}

void show_chars(const char* label, FILE* f)
{
    printf("%s:", label);
    int c;
    while ((c = fgetc(f)) != EOF)
        printf(" %02X", c);
    printf(" eof=%d\n", feof(f) ? 1 : 0);
}

}  // namespace

int main()
{
    // Text write turns LF into CR LF; text read turns it back.
    FILE* f = fopen("T1.TXT", "w");
    fputs("ab\ncd\n", f);
    fclose(f);
    f = fopen("T1.TXT", "rb");
    show_chars("raw", f);
    fclose(f);
    f = fopen("T1.TXT", "r");
    char line[32];
    fgets(line, sizeof line, f);
    printf("line1=%s", line);
    printf("tell=%d\n", (int)ftell(f));
    fgets(line, sizeof line, f);
    printf("line2=%s", line);
    bool more = fgets(line, sizeof line, f) != nullptr;
    printf("more=%d eof=%d\n", more, feof(f) ? 1 : 0);
    fclose(f);

    // 1Ah ends a text stream; a lone CR stays a CR.
    make("T2.TXT", "wb", "x\r\ny\rz\x1Aw", 9);
    f = fopen("T2.TXT", "rt");
    show_chars("text", f);
    fclose(f);

    // A CR LF split across the end of a buffer still reads as one LF.
    static char big[600];
    memset(big, 'a', sizeof big);
    big[511] = '\r';
    big[512] = '\n';
    make("T3.TXT", "wb", big, 514);
    f = fopen("T3.TXT", "r");
    int count = 0, c, last = 0, before = 0;
    while ((c = fgetc(f)) != EOF) {
        ++count;
        before = last;
        last = c;
    }
    printf("split=%d %02X %02X\n", count, before, last);
    fclose(f);

    // Update in place: read a line, step back over its CR LF, overwrite,
    // then read on.
    make("T4.TXT", "wb", "one\r\ntwo\r\nthree\r\n", 17);
    f = fopen("T4.TXT", "r+");
    fgets(line, sizeof line, f);
    fseek(f, -2, SEEK_CUR);
    fputs("!!", f);
    fseek(f, 0, SEEK_CUR);
    fgets(line, sizeof line, f);
    printf("after=%s", line);
    fclose(f);
    f = fopen("T4.TXT", "rb");
    show_chars("update", f);
    fclose(f);

    // Append mode writes at the end whatever the position.
    f = fopen("T4.TXT", "a");
    fputs("4\n", f);
    fclose(f);
    f = fopen("T4.TXT", "rb");
    fseek(f, -4, SEEK_END);
    show_chars("append", f);
    fclose(f);

    // Binary block reads larger than the buffer, and the position after.
    static char blk[1500];
    for (int i = 0; i < 1500; ++i)
        blk[i] = (char)(i * 7);
    make("T5.BIN", "wb", blk, 1500);
    f = fopen("T5.BIN", "rb");
    static char back[1500];
    size_t got = fread(back, 1, 1000, f);
    long at = ftell(f);
    got += fread(back + 1000, 1, 1000, f);
    printf("bin=%u same=%d at=%d eof=%d\n", (unsigned)got, memcmp(blk, back, 1500) == 0, (int)at, feof(f) ? 1 : 0);
    fclose(f);

    // Failures give null and the kernel's code.
    errno = 0;
    f = fopen("NOPE.TXT", "r");
    printf("missing=%d errno=%d\n", f != nullptr, errno);
    int first = remove("T5.BIN");
    printf("remove=%d again=%d\n", first, remove("T5.BIN"));

    // Formatting.
    char s[80];
    sprintf(s, "[%5d|%-5d|%05d|%x|%X|%.2X|%.3s|%c|%%|%u|%i|%8s|%-3s]", 42, -7, 13, 0xbeef, 0xbeef, 5, "abcdef", 'Q',
            4000000000u, -2147483647 - 1, "hi", "x");
    puts(s);
    return 0;
}
