// The file list with its stored digests: how a line splits into a name and
// a stored digest, and how a new digest is written into a line in place.
#pragma once

#include <stdio.h>

// A line as read holds at most 199 characters, its line end included.
constexpr int line_buffer_size = 200;
constexpr int digest_length = 32;

// How the text of a line read from the list ended.
enum line_end_kind {
    line_end_present,  // a line end was read
    line_end_missing,  // the list ended (its last line has no line end)
    line_end_cut,      // a piece of a line longer than the buffer
};

struct list_line {
    char* name;
    // The text after the first space, line end included; null for an
    // unrecorded line.
    const char* stored_digest;
    line_end_kind end;
};

// Splits the line in place: the first space, or the line end, becomes the
// end of the name.
list_line split_line(char* line, line_end_kind end);

enum insert_result {
    insert_done = 0,
    insert_backup_exists = 1,
    insert_backup_failed = 2,
    insert_restore_failed = 3,
    insert_line_unfit = 4,  // the line cannot take a digest without harm
};

// Records the digest in the line just read (an unrecorded one, the list's
// position right behind it). On success the position is at the start of the
// line that followed, so reading goes on as if nothing had been inserted.
int insert_digest(FILE* list, const char* digest_text, line_end_kind end);
