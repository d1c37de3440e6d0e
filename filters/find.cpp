// FIND: writes the lines of its input that contain a string.
//
//   FIND [/V] [/C] [/N] [/I] "string" [files...]
//
// The string must be quoted; two quotes inside it stand for one. Without
// files, standard input is read. Each named file is headed by its name,
// standard input is not. A line holds up to line_size - 1 characters; a
// longer one is taken as several lines of that size.
#include <stdio.h>
#include <string.h>

#include "filters/filter.h"

namespace {

enum {
    exit_found = 0,      // at least one line selected
    exit_none = 1,       // no line selected
    exit_error = 2,      // bad command line, or a file that could not be read
};

constexpr int line_size = 1024;

struct options {
    bool invert = false;       // /V: lines without the string
    bool count_only = false;   // /C: only how many
    bool numbers = false;      // /N: each line with its number
    bool any_case = false;     // /I: upper and lower case alike
};

options opts;
char pattern[command_tail_size];
size_t pattern_length;
char line[line_size];

bool same(char a, char b)
{
    return opts.any_case ? fold_case(a) == fold_case(b) : a == b;
}

bool contains(const char* text, size_t length)
{
    if (pattern_length > length)
        return false;
    for (size_t at = 0; at + pattern_length <= length; ++at) {
        size_t i = 0;
        while (i < pattern_length && same(text[at + i], pattern[i]))
            ++i;
        if (i == pattern_length)
            return true;
    }
    return false;
}

// Selects the lines of one input; returns how many were selected.
unsigned long search(FILE* in)
{
    unsigned long number = 0, selected = 0;
    while (fgets(line, sizeof line, in)) {
        ++number;
        size_t length = strlen(line);
        bool ended = length && line[length - 1] == '\n';
        if (ended)
            line[--length] = '\0';
        if (contains(line, length) == opts.invert)
            continue;
        ++selected;
        if (opts.count_only)
            continue;
        if (opts.numbers)
            printf("[%lu]", number);
        fputs(line, stdout);
        putchar('\n');
    }
    return selected;
}

// Reads the command line: switches anywhere, the first quoted word is the
// string, the words after it name files. False after a complaint.
bool parse(const tail_words& words, int files[], int& file_count)
{
    int string_word = -1;
    file_count = 0;
    for (int i = 0; i < words.count; ++i) {
        const tail_word& w = words.word[i];
        if (!w.quoted && w.text[0] == '/') {
            for (const char* s = w.text; *s; ++s) {
                if (*s == '/')
                    continue;
                switch (fold_case(*s)) {
                case 'V': opts.invert = true; break;
                case 'C': opts.count_only = true; break;
                case 'N': opts.numbers = true; break;
                case 'I': opts.any_case = true; break;
                default:
                    complain("FIND: Invalid switch - /", s);
                    return false;
                }
            }
        } else if (string_word >= 0) {
            files[file_count++] = i;
        } else if (w.quoted) {
            string_word = i;
        } else {
            break;  // a file before the string
        }
    }
    if (string_word < 0) {
        complain("FIND: Parameter format not correct", "");
        return false;
    }
    strcpy(pattern, words.word[string_word].text);
    pattern_length = strlen(pattern);
    return true;
}

}  // namespace

int main()
{
    tail_words words;
    read_command_tail(words);
    int files[max_tail_words];
    int file_count = 0;
    if (!parse(words, files, file_count))
        return exit_error;

    unsigned long selected = 0;
    bool failed = false;
    if (file_count == 0) {
        selected = search(stdin);
        if (opts.count_only)
            printf("%lu\n", selected);
        failed = ferror(stdin);
    }
    for (int i = 0; i < file_count; ++i) {
        const char* name = words.word[files[i]].text;
        FILE* in = fopen(name, "r");
        if (!in) {
            complain("File not found - ", name);
            failed = true;
            continue;
        }
        printf("\n---------- ");
        print_upper(name);
        if (!opts.count_only)
            putchar('\n');
        unsigned long here = search(in);
        if (ferror(in)) {
            complain("Error reading ", name);
            failed = true;
        }
        fclose(in);
        if (opts.count_only)
            printf(": %lu\n", here);
        selected += here;
    }
    if (failed)
        return exit_error;
    return selected ? exit_found : exit_none;
}
