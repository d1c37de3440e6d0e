// SUMWARD: checks the files named in a list against the MD5 digests stored
// beside their names, records missing digests, and holds the boot with a
// warning whenever a digest differs or cannot be recorded.
#include <stdio.h>
#include <string.h>

#include "sumward/database.h"
#include "sumward/md5.h"

namespace {

// Exit statuses.
enum {
    exit_checked = 0,
    exit_no_argument = 1,
    exit_list_unusable = 2,
    // A warning stood unconfirmed when standard input ended: nobody can
    // type the Y any more, and the boot must not go on as if it had been.
    exit_unconfirmed = 3,
};

// The fixed working storage of a run.
char line[line_buffer_size];
char digest_text[digest_length + 1];
unsigned char read_block[512];
md5_state digest_state;

// Reads one character of standard input and discards it. Returns false when
// standard input has ended, so that no key can ever come.
bool wait_for_key()
{
    return getchar() != EOF;
}

// The warning loop: returns true once an uppercase Y has been read, false
// when standard input ends first.
bool confirm_continue()
{
    for (;;) {
        puts("The system may be hacked or infected with a virus. Type \"Y\" and press ENTER to continue anyway.");
        int c = getchar();
        if (c == 'Y')
            return true;
        if (c == EOF) {
            puts("No more input: the warning stays unconfirmed.");
            return false;
        }
    }
}

int file_digest(FILE* file, char* text)
{
    md5_start(&digest_state);
    clearerr(file);
    size_t got;
    while ((got = fread(read_block, 1, sizeof read_block, file)) != 0)
        md5_feed(&digest_state, read_block, got);
    if (ferror(file))
        return 1;
    uint8_t digest[16];
    md5_finish(&digest_state, digest);
    md5_hex(digest, text);
    return 0;
}

// Checks one line; returns false when the run must stop unconfirmed.
bool check_line(FILE* list, const list_line& entry)
{
    FILE* file = fopen(entry.name, "rb");
    if (!file) {
        printf("Could not open file %s. Press ENTER to continue", entry.name);
        wait_for_key();
        return true;
    }
    if (file_digest(file, digest_text) != 0) {
        printf("Could not calculate the checksum of file %s. Press ENTER to continue", entry.name);
        fclose(file);
        wait_for_key();
        return true;
    }
    fclose(file);
    printf("md5sum of file %s: %s - ", entry.name, digest_text);

    if (!entry.stored_digest) {
        printf("The md5sum of file %s is not yet saved to the database for comparing. "
               "Press ENTER to save the checksum and continue booting.",
               entry.name);
        wait_for_key();
        if (insert_digest(list, digest_text, entry.end) == insert_done)
            return true;
        return confirm_continue();
    }
    if (strncmp(entry.stored_digest, digest_text, digest_length) == 0) {
        puts("OK!");
        return true;
    }
    printf("Wrong checksum, should be %.32s! ", entry.stored_digest);
    return confirm_continue();
}

bool check_list(FILE* list)
{
    bool continues_cut_line = false;
    while (fgets(line, sizeof line, list)) {
        size_t length = strlen(line);
        line_end_kind end = line_end_present;
        // A zero byte in the list ends the text early, even at a line's start.
        if (length == 0 || line[length - 1] != '\n')
            end = feof(list) ? line_end_missing : line_end_cut;
        list_line entry = split_line(line, end);
        // The rest of a cut line is no line of its own either: a digest
        // recorded there would land in the middle of the long line.
        if (continues_cut_line)
            entry.end = line_end_cut;
        continues_cut_line = end == line_end_cut;
        if (!check_line(list, entry))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        puts("Filelist file needed");
        puts("Example: >SUMWARD FILELIST.TXT");
        return exit_no_argument;
    }
    FILE* list = fopen(argv[1], "r+t");
    if (!list) {
        printf("Could not open %s. Press enter to continue without security check", argv[1]);
        wait_for_key();
        return exit_list_unusable;
    }
    return check_list(list) ? exit_checked : exit_unconfirmed;
}
