// The internal commands other than DIR and the batch-file ones: TYPE, CD,
// SET, PATH, ECHO, REM, VER, CLS, PAUSE, EXIT.
#include <string.h>

#include "kernel/shell/shell.h"

namespace {

// TYPE name...: each file up to its Ctrl-Z. When several are named, a
// failure names the file.
void cmd_type(char* rest)
{
    char name[PATH_MAX_LEN];
    const char* s = take_word(rest, name, sizeof name);
    if (!name[0]) {
        say_line("Required parameter missing");
        return;
    }
    char second[2];
    take_word(s, second, sizeof second);
    bool several = second[0] != 0;
    for (;;) {
        uint16_t h;
        if (uint16_t e = dos_open(name, 0, h)) {
            char why[PATH_MAX_LEN + 20];
            char* p = put_text(why, e == 5 ? "Access denied" : "File not found");
            if (several)
                p = put_text(put_text(p, " - "), name);
            *p = 0;
            complain(why);
            command_failed = true;
        } else {
            uint16_t got;
            while (dos_read(h, io_buffer, IO_BUFFER_SIZE, got) == 0 && got) {
                const char* eof = static_cast<const char*>(memchr(io_buffer, 0x1A, got));
                write_to(1, io_buffer, eof ? eof - io_buffer : got);
                if (eof)
                    break;
            }
            dos_close(h);
        }
        s = take_word(s, name, sizeof name);
        if (!name[0])
            return;
    }
}

void show_directory(uint8_t drive)
{
    char text[PATH_MAX_LEN];
    text[0] = static_cast<char>('A' + drive);
    text[1] = ':';
    text[2] = '\\';
    if (dos_current_directory(drive + 1, text + 3)) {
        say_line("Invalid drive specification");
        return;
    }
    say_line(text);
}

void cmd_cd(char* rest)
{
    char arg[PATH_MAX_LEN];
    const char* after = take_word(rest, arg, sizeof arg);
    char extra[PATH_MAX_LEN];
    take_word(after, extra, sizeof extra);
    if (extra[0]) {
        say_line("Too many parameters");
        return;
    }
    if (!arg[0])
        return show_directory(dos_current_drive());
    if (arg[1] == ':' && !arg[2])
        return show_directory(static_cast<uint8_t>(upper(arg[0]) - 'A'));
    uint32_t ignored;
    if (arg[1] == ':' && !dos_free_space(static_cast<uint8_t>(upper(arg[0]) - 'A' + 1), ignored)) {
        say_line("Invalid drive specification");
        return;
    }
    if (dos_change_directory(arg)) {
        say_line("Invalid directory");
        command_failed = true;
    }
}

void out_of_space()
{
    say_line("Out of environment space");
    command_failed = true;
}

// SET alone lists the environment; SET NAME=value sets, SET NAME= removes.
void cmd_set(char* rest)
{
    char* s = const_cast<char*>(skip_blanks(rest));
    if (!*s)
        return env_list();
    char* eq = strchr(s, '=');
    if (!eq || eq == s) {
        say_line("Syntax error");
        command_failed = true;
        return;
    }
    *eq = 0;
    // The name as typed, without the blanks before the sign.
    for (char* t = eq; t > s && is_blank(t[-1]); --t)
        t[-1] = 0;
    if (!env_set(s, eq + 1))
        out_of_space();
}

// PATH alone shows it; PATH ; clears it; PATH dirs sets it.
void cmd_path(char* rest)
{
    const char* s = skip_blanks(rest);
    if (*s == '=')
        s = skip_blanks(s + 1);
    if (!*s) {
        const char* path = env_get("PATH");
        if (!path) {
            say_line("No Path");
            return;
        }
        say("PATH=");
        say_line(path);
        return;
    }
    char value[LINE_MAX];
    copy_text(value, s, sizeof value);
    for (uint16_t n = strlen(value); n && is_blank(value[n - 1]); --n)
        value[n - 1] = 0;
    if (value[0] == ';' && !value[1])
        value[0] = 0;
    if (!env_set("PATH", value))
        out_of_space();
}

// ECHO alone tells the state; ECHO ON and ECHO OFF set it; ECHO. and any
// other text show the text after the first character.
void cmd_echo(char* rest)
{
    const char* s = skip_blanks(rest);
    if (!*s && (!rest[0] || is_blank(rest[0]))) {
        say_line(echo_on ? "ECHO is on" : "ECHO is off");
        return;
    }
    if (is_blank(rest[0])) {
        char word[5];
        const char* after = take_word(s, word, sizeof word);
        if (!*skip_blanks(after) && (same_word(word, "ON") || same_word(word, "OFF"))) {
            echo_on = same_word(word, "ON");
            return;
        }
    }
    say_line(rest[0] ? rest + 1 : rest);
}

void cmd_ver(char*)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x30;
    dos_call(r);
    char text[40];
    char* p = put_text(text, "DOS Version ");
    p = put_number(p, r.al, 0, false);
    *p++ = '.';
    *p++ = static_cast<char>('0' + r.ah / 10);
    *p++ = static_cast<char>('0' + r.ah % 10);
    *p = 0;
    new_line();
    say_line(text);
}

// Clears the screen and homes the cursor as a terminal (or a console with
// an escape-sequence driver) understands it.
void cmd_cls(char*)
{
    say("\x1B[2J\x1B[H");
    screen_cleared = true;
}

void cmd_pause(char*)
{
    say("Press any key to continue . . .");
    dos_read_key();
    new_line();
}

void cmd_exit(char*)
{
    // The first shell of the machine has nowhere to go back to.
    if (!permanent)
        exit_requested = true;
}

void cmd_rem(char*) {}
void cmd_if_entry(char* rest) { cmd_if(rest); }
void cmd_shift_entry(char*) { cmd_shift(); }

struct command {
    const char* name;
    void (*run)(char* rest);
};

const command commands[] = {
    {"CD", cmd_cd},       {"CHDIR", cmd_cd},     {"CLS", cmd_cls},     {"DIR", cmd_dir},
    {"ECHO", cmd_echo},   {"EXIT", cmd_exit},    {"GOTO", cmd_goto},   {"IF", cmd_if_entry},
    {"PATH", cmd_path},   {"PAUSE", cmd_pause},  {"REM", cmd_rem},     {"SET", cmd_set},
    {"SHIFT", cmd_shift_entry}, {"TYPE", cmd_type}, {"VER", cmd_ver},
};

}  // namespace

bool run_internal(const char* word, char* rest)
{
    for (const command& c : commands) {
        if (same_word(c.name, word)) {
            c.run(rest);
            return true;
        }
    }
    return false;
}
