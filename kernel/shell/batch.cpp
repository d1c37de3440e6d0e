// Batch files: one line at a time, read from the file at the offset kept
// (the file is opened again for each line, so that no handle stays open
// while a child runs), %0-%9 and %NAME% replaced, shown when ECHO is on;
// and IF, GOTO and SHIFT.
#include <string.h>

#include "kernel/shell/shell.h"

batch_state batch;

namespace {

char raw[LINE_MAX];
char expanded[EXPANDED_MAX];

// Reads the line at batch.offset into `raw` (cut at LINE_MAX - 1
// characters) and moves the offset behind it; false at the end of the
// file or when the file cannot be read.
bool read_line()
{
    uint16_t h;
    if (dos_open(batch.path, 0, h)) {
        say_line("Batch file missing");
        return false;
    }
    uint16_t kept = 0;
    bool any = false;
    bool ended = false;
    while (!ended && dos_seek(h, 0, batch.offset) == 0) {
        uint16_t got;
        if (dos_read(h, io_buffer, IO_BUFFER_SIZE, got) || got == 0)
            break;
        any = true;
        uint16_t i = 0;
        for (; i < got; ++i) {
            char c = io_buffer[i];
            if (c == 0x1A) {
                // Ctrl-Z ends the file: nothing after it is read again.
                batch.offset = 0xFFFFFFFFu - 1;
                ended = true;
                break;
            }
            if (c == '\n') {
                ++i;
                ended = true;
                break;
            }
            if (c != '\r' && kept + 1 < LINE_MAX)
                raw[kept++] = c;
        }
        if (batch.offset < 0xFFFFFFFFu - 1)
            batch.offset += i;
    }
    dos_close(h);
    raw[kept] = 0;
    return any && (kept || ended);
}

// Word `n` of the batch file's arguments (%0 is the name as typed).
void put_argument(char*& out, char* end, uint8_t n)
{
    const char* s = batch.args;
    for (;;) {
        while (is_separator(*s))
            ++s;
        if (!*s || n == 0)
            break;
        while (*s && !is_separator(*s))
            ++s;
        --n;
    }
    while (*s && !is_separator(*s) && out < end)
        *out++ = *s++;
}

void expand()
{
    char* out = expanded;
    char* end = expanded + EXPANDED_MAX - 1;
    for (const char* s = raw; *s && out < end; ++s) {
        if (*s != '%') {
            *out++ = *s;
            continue;
        }
        char c = s[1];
        if (c == '%') {
            *out++ = '%';
            ++s;
        } else if (c >= '0' && c <= '9') {
            put_argument(out, end, static_cast<uint8_t>(c - '0' + batch.shift));
            ++s;
        } else {
            // %NAME%: a sign without its partner is dropped with what follows.
            const char* close = strchr(s + 1, '%');
            if (!close)
                break;
            char name[PATH_MAX_LEN];
            uint16_t n = close - s - 1;
            if (n >= sizeof name)
                n = sizeof name - 1;
            memcpy(name, s + 1, n);
            name[n] = 0;
            if (const char* value = env_get(name))
                while (*value && out < end)
                    *out++ = *value++;
            s = close;
        }
    }
    *out = 0;
}

void run_batch()
{
    while (batch.active && !exit_requested) {
        if (!read_line()) {
            batch.active = false;
            break;
        }
        const char* line = skip_blanks(raw);
        if (*line == ':' || *line == 0)
            continue;
        expand();
        const char* shown = skip_blanks(expanded);
        if (echo_on && *shown != '@') {
            new_line();
            write_prompt();
            say_line(shown);
        }
        run_line(expanded);
    }
    batch.active = false;
    // Back at the prompt, commands are shown again.
    echo_on = true;
}

}  // namespace

void start_batch(const char* path, const char* typed_name, const char* args)
{
    bool nested = batch.active;
    batch.active = true;
    batch.shift = 0;
    batch.offset = 0;
    copy_text(batch.path, path, sizeof batch.path);
    char* p = batch.args;
    char* end = batch.args + LINE_MAX - 1;
    for (const char* s = typed_name; *s && p < end;)
        *p++ = *s++;
    for (const char* s = args; *s && p < end;)
        *p++ = *s++;
    *p = 0;
    // A batch file named in a batch file takes its place: the loop already
    // running goes on with it.
    if (!nested)
        run_batch();
}

// IF [NOT] ERRORLEVEL n command, IF [NOT] EXIST name command,
// IF [NOT] text1==text2 command.
bool cmd_if(char* rest)
{
    // Not on the stack: done with before the command runs.
    static char word[PATH_MAX_LEN];
    const char* condition = rest;
    const char* s = take_word(condition, word, sizeof word);
    bool negate = same_word(word, "NOT");
    if (negate) {
        condition = s;
        s = take_word(condition, word, sizeof word);
    }
    bool holds;
    bool valid = true;
    if (same_word(word, "ERRORLEVEL")) {
        s = take_word(s, word, sizeof word);
        uint16_t level = 0;
        const char* d = word;
        for (; *d >= '0' && *d <= '9'; ++d)
            level = level < 1000 ? level * 10 + (*d - '0') : level;
        valid = word[0] && !*d;
        holds = errorlevel >= level;
    } else if (same_word(word, "EXIST")) {
        s = take_word(s, word, sizeof word);
        holds = word[0] && dos_find_first(word, 0) == 0;
    } else {
        // text1==text2, with or without blanks around the signs; the texts
        // are compared as they stand.
        const char* left = skip_blanks(condition);
        const char* eq = left;
        while (*eq && !(eq[0] == '=' && eq[1] == '='))
            ++eq;
        const char* left_end = eq;
        while (left_end > left && is_blank(left_end[-1]))
            --left_end;
        valid = *eq != 0;
        const char* right = valid ? skip_blanks(eq + 2) : eq;
        s = right;
        while (*s && !is_blank(*s))
            ++s;
        holds = valid && s - right == left_end - left && memcmp(left, right, s - right) == 0;
    }
    s = skip_blanks(s);
    if (!valid || !*s) {
        say_line("Syntax error");
        command_failed = true;
        return false;
    }
    if (holds != negate)
        run_command(const_cast<char*>(s));
    return true;
}

void cmd_goto(char* rest)
{
    if (!batch.active)
        return;
    char label[PATH_MAX_LEN];
    const char* s = skip_blanks(rest);
    while (*s == ':')
        ++s;
    take_word(s, label, sizeof label);
    batch.offset = 0;
    while (label[0] && read_line()) {
        const char* l = skip_blanks(raw);
        if (*l != ':')
            continue;
        char name[PATH_MAX_LEN];
        take_word(l + 1, name, sizeof name);
        if (same_word(name, label))
            return;
    }
    say_line("Label not found");
    batch.active = false;
}

void cmd_shift()
{
    if (batch.active && batch.shift < 255)
        ++batch.shift;
}
