// The command interpreter's shared pieces: console output, the kernel calls
// it makes, the environment it hands to children, and the state a batch
// file keeps between its lines. Everything lives in fixed buffers in the
// shell's own segment, which stays in memory while children run.
#pragma once

#include <stdint.h>

#include "platform/dos.h"

// Longest command line: the kernel's line input and a command tail hold 127.
enum : uint16_t { LINE_MAX = 128, EXPANDED_MAX = 256, PATH_MAX_LEN = 80 };

// --- output (text.cpp) -------------------------------------------------------
void write_to(uint16_t handle, const char* text, uint16_t length);
void say(const char* text);            // handle 1
void say_line(const char* text);       // handle 1, then CR LF
void new_line();
// Why a command could not run: on standard error, so that it shows while
// standard output goes into a file or a pipe.
void complain(const char* text);
// Decimal digits of `value` at `out` (thousands separated by commas when
// asked), right-aligned in `width` characters; returns the end (no NUL).
char* put_number(char* out, uint32_t value, uint8_t width, bool commas);
char* put_text(char* out, const char* text);

// --- strings (text.cpp) ----------------------------------------------------
char upper(char c);
bool is_blank(char c);                 // blank or tab
// A separator between words of a command: blank, tab, comma, semicolon, =.
bool is_separator(char c);
const char* skip_blanks(const char* s);
bool same_word(const char* a, const char* b);  // case-insensitive, all of both
// Copies the next word (up to a separator) into `out` (size `room`);
// returns the text behind it.
const char* take_word(const char* s, char* out, uint16_t room);
void copy_text(char* out, const char* text, uint16_t room);

// --- kernel calls (dos.cpp) ------------------------------------------------
// Each returns 0 or the kernel's error code (AX with CF set).
uint16_t dos_open(const char* path, uint8_t mode, uint16_t& handle);
uint16_t dos_create(const char* path, bool only_new, uint16_t& handle);
uint16_t dos_close(uint16_t handle);
uint16_t dos_read(uint16_t handle, void* buffer, uint16_t count, uint16_t& got);
uint16_t dos_seek(uint16_t handle, uint8_t whence, uint32_t offset);
uint16_t dos_delete(const char* path);
uint16_t dos_attributes(const char* path, uint16_t& attributes);
uint16_t dos_duplicate(uint16_t handle, uint16_t& copy);
uint16_t dos_force(uint16_t handle, uint16_t onto);  // `onto` then names `handle`'s file
uint16_t dos_change_directory(const char* path);
// Current directory of a drive (0 = the current one, 1 = A) without the
// drive and the first backslash.
uint16_t dos_current_directory(uint8_t drive, char* out);
uint8_t dos_current_drive();          // 0 = A
void dos_select_drive(uint8_t drive);
// Free bytes of a drive (0 = current, 1 = A); false for a drive that is not there.
bool dos_free_space(uint8_t drive, uint32_t& bytes);
uint8_t dos_read_key();               // without echo, Ctrl-C not checked

enum : uint8_t { ATTR_HIDDEN = 0x02, ATTR_SYSTEM = 0x04, ATTR_VOLUME = 0x08, ATTR_DIRECTORY = 0x10 };
// What find first/next leave in the transfer area.
struct found_entry {
    uint8_t reserved[21];
    uint8_t attributes;
    uint16_t time, date;
    uint32_t size;
    char name[13];
} __attribute__((packed));
extern found_entry found;
uint16_t dos_find_first(const char* pattern, uint8_t attributes);
uint16_t dos_find_next();

// --- environment (env.cpp) -------------------------------------------------
// Takes the environment the kernel gave into the shell's own block, which
// then becomes the one every child receives.
void env_init();
uint16_t env_segment();
const char* env_get(const char* name);  // null when not set
// Sets NAME=value (an empty value removes NAME); false when there is no room.
bool env_set(const char* name, const char* value);
void env_list();

// --- paths and programs (run.cpp) -------------------------------------------
// Drive, directory and name as the kernel would resolve them ("C:\SUB\X.TXT").
bool full_path(const char* path, char* out);
// Runs one command (no pipes or redirections left in it).
void run_command(char* line);
// Runs a command line: its pipes and redirections, then each command.
void run_line(char* line);
void write_prompt();

// --- commands (commands.cpp, dir.cpp) ---------------------------------------
// The internal command named `word`, or false.
bool run_internal(const char* word, char* rest);
void cmd_dir(char* rest);

// --- batch files (batch.cpp) -------------------------------------------------
struct batch_state {
    bool active;
    uint8_t shift;
    uint32_t offset;           // of the next line in the file
    char path[PATH_MAX_LEN];   // full name, opened again for every line
    char args[LINE_MAX];       // %0 (as typed) and the arguments
};
extern batch_state batch;
// Starts a batch file: in place of the one running, or else runs it to its end.
void start_batch(const char* path, const char* typed_name, const char* args);
bool cmd_if(char* rest);
void cmd_goto(char* rest);
void cmd_shift();

// --- the shell as a whole (main.cpp) ---------------------------------------
extern bool echo_on;
extern bool exit_requested;
extern bool permanent;         // /P: the first shell, never exits
extern uint8_t errorlevel;
extern bool command_failed;    // the last command could not run
extern bool screen_cleared;    // CLS: the next prompt goes at the top, no blank line before it
// One buffer for file data: TYPE, batch lines.
enum : uint16_t { IO_BUFFER_SIZE = 512 };
extern char io_buffer[IO_BUFFER_SIZE];
