// SORT: writes the lines of its input in order.
//
//   SORT [/R] [/+n] [file]
//
// Lines compare byte by byte with upper and lower case alike, from column n
// (1 = the first); a line shorter than that compares as empty. Equal lines
// keep their input order; /R gives the reverse order. Without a file,
// standard input is read.
//
// The whole input is held in the program's own segment: text and a table of
// where each line starts. A line may be as long as the input; the input may
// hold up to arena_limit bytes (less a few bytes per line).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "filters/filter.h"

namespace {

enum {
    exit_sorted = 0,
    exit_bad_parameter = 1,
    exit_file_unreadable = 2,
    exit_no_memory = 3,
};

// The arena takes the heap but what the streams' buffers will need.
constexpr uint16_t arena_limit = 0xC000;
constexpr uint16_t buffers_reserve = 1536;

bool reverse;
uint16_t column;  // 0-based column the comparison starts at

// Text grows up from the arena's start, line offsets grow down from its end;
// the sort's scratch table takes the room between them, reserved as lines come.
char* arena;
uint16_t arena_size;
uint16_t text_used;
uint16_t line_count;

uint16_t* line_table() { return reinterpret_cast<uint16_t*>(arena + arena_size) - line_count; }

bool take_arena()
{
    uint16_t size = arena_limit;
    while (size >= 256) {
        char* p = static_cast<char*>(malloc(size));
        if (p) {
            free(p);
            arena_size = size > buffers_reserve + 256 ? size - buffers_reserve : size / 2;
            arena_size &= ~1u;
            arena = static_cast<char*>(malloc(arena_size));
            return arena != nullptr;
        }
        size = static_cast<uint16_t>(size - 256);
    }
    return false;
}

// Whether `bytes` more fit beside the text, two table entries per line and
// a byte to align the scratch table.
bool room_for(uint16_t bytes)
{
    uint32_t used = uint32_t(text_used) + uint32_t(line_count) * 4u + 1u;
    return used + bytes <= arena_size;
}

// Reads every line; false when they do not fit.
bool read_lines(FILE* in)
{
    bool in_line = false;
    for (int c; (c = fgetc(in)) != EOF;) {
        if (!in_line) {
            if (!room_for(4 + 2))
                return false;
            ++line_count;
            line_table()[0] = text_used;
            in_line = true;
        }
        if (c == '\n') {
            c = '\0';
            in_line = false;
        } else if (!room_for(2)) {  // the byte and the line's end
            return false;
        }
        arena[text_used++] = static_cast<char>(c);
    }
    if (in_line)
        arena[text_used++] = '\0';
    return true;
}

// Negative, zero or positive as line a sorts before, with or after line b.
int compare(uint16_t a, uint16_t b)
{
    const char* x = arena + a;
    const char* y = arena + b;
    for (uint16_t i = 0; i < column; ++i) {
        if (*x) ++x;
        if (*y) ++y;
    }
    for (;; ++x, ++y) {
        uint8_t p = static_cast<uint8_t>(fold_case(*x)), q = static_cast<uint8_t>(fold_case(*y));
        if (p != q || !p)
            return reverse ? int(q) - int(p) : int(p) - int(q);
    }
}

// Stable merge sort of the line table through the scratch table.
void sort_lines()
{
    uint16_t n = line_count;
    if (n < 2)
        return;
    uint16_t* from = line_table();
    uint16_t* scratch = reinterpret_cast<uint16_t*>(arena + ((text_used + 1u) & ~1u));
    // The table grew downwards: input order first, so that the merge keeps
    // equal lines in it.
    for (uint16_t i = 0; i < n / 2; ++i) {
        uint16_t t = from[i];
        from[i] = from[n - 1 - i];
        from[n - 1 - i] = t;
    }
    uint16_t* to = scratch;
    for (uint32_t width = 1; width < n; width *= 2) {
        for (uint32_t left = 0; left < n; left += 2 * width) {
            uint32_t mid = left + width < n ? left + width : n;
            uint32_t right = left + 2 * width < n ? left + 2 * width : n;
            uint32_t i = left, j = mid, k = left;
            while (i < mid && j < right)
                to[k++] = compare(from[j], from[i]) < 0 ? from[j++] : from[i++];
            while (i < mid)
                to[k++] = from[i++];
            while (j < right)
                to[k++] = from[j++];
        }
        uint16_t* t = from;
        from = to;
        to = t;
    }
    if (from != line_table())
        memcpy(line_table(), from, n * 2u);
}

bool parse_switch(const char* s)
{
    while (*s == '/') {
        ++s;
        if (fold_case(*s) == 'R') {
            reverse = true;
            ++s;
        } else if (*s == '+') {
            uint16_t n = 0;
            const char* digits = ++s;
            while (*s >= '0' && *s <= '9') {
                if (n > 1000)
                    return false;
                n = static_cast<uint16_t>(n * 10 + (*s++ - '0'));
            }
            if (s == digits || n == 0)
                return false;
            column = static_cast<uint16_t>(n - 1);
        } else {
            return false;
        }
    }
    return *s == '\0';
}

}  // namespace

int main(int argc, char** argv)
{
    const char* file = nullptr;
    for (int i = 1; i < argc; ++i) {
        if (argv[i][0] == '/') {
            if (!parse_switch(argv[i])) {
                complain("SORT: Invalid switch - ", argv[i]);
                return exit_bad_parameter;
            }
        } else if (file) {
            complain("SORT: Too many parameters - ", argv[i]);
            return exit_bad_parameter;
        } else {
            file = argv[i];
        }
    }
    FILE* in = stdin;
    if (file && !(in = fopen(file, "r"))) {
        complain("File not found - ", file);
        return exit_file_unreadable;
    }
    if (!take_arena() || !read_lines(in)) {
        complain("SORT: Insufficient memory", "");
        return exit_no_memory;
    }
    if (ferror(in)) {
        complain("SORT: Error reading input", "");
        return exit_file_unreadable;
    }
    sort_lines();
    const uint16_t* table = line_table();
    for (uint16_t i = 0; i < line_count; ++i) {
        fputs(arena + table[i], stdout);
        putchar('\n');
    }
    return exit_sorted;
}
