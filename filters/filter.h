// What the filters (FIND, SORT, MORE) share: the command tail read as typed,
// quotes kept apart, and complaints on standard error, so that they show on
// the screen while standard output goes into a file or a pipe.
#pragma once

#include <stdint.h>

constexpr int command_tail_size = 128;
constexpr int max_tail_words = 64;

struct tail_word {
    char* text;
    bool quoted;  // written in double quotes ("" inside stands for ")
};

struct tail_words {
    int count;
    tail_word word[max_tail_words];
    char text[command_tail_size * 2];
};

// Splits the program's command tail at blanks and tabs. A word that starts
// with a double quote runs to the closing one; a quote also ends a word.
void read_command_tail(tail_words& out);

inline char fold_case(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
}

// Writes message and detail as one line on standard error, after whatever
// standard output still holds.
void complain(const char* message, const char* detail);

// Writes a name in capitals, as DOS shows file names.
void print_upper(const char* name);
