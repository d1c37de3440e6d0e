// Command lines: pipes and redirections around each command, the command
// word looked up among the internal commands, then as a program or batch
// file in the current directory and along PATH, started with 4B00h.
#include <string.h>

#include "kernel/shell/shell.h"

extern "C" uint16_t run_child(const char* path, const void* block);

namespace {

// What 4B00h takes in ES:BX.
struct exec_block {
    uint16_t environment;
    far_ptr tail, fcb1, fcb2;
};
static_assert(sizeof(exec_block) == 14, "the kernel reads 14 bytes");

// A blank file control block for both of the child's: no drive, no name.
const uint8_t blank_fcb[16] = {0, ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};

char tail[LINE_MAX];   // length, text, CR
char program[PATH_MAX_LEN];

enum program_kind : uint8_t { NOT_FOUND, COM_OR_EXE, BATCH };

bool ends_with(const char* s, char c)
{
    uint16_t n = strlen(s);
    return n && s[n - 1] == c;
}

// `dir` (may be empty) and `name` joined into `out`, then `ext`.
void join(char* out, const char* dir, const char* name, const char* ext)
{
    char* p = out;
    char* end = out + PATH_MAX_LEN - 1;
    auto put = [&](const char* s) {
        while (*s && p < end)
            *p++ = upper(*s++);
    };
    put(dir);
    if (*dir && !ends_with(dir, '\\') && !ends_with(dir, ':'))
        put("\\");
    put(name);
    put(ext);
    *p = 0;
}

bool is_file(const char* path)
{
    uint16_t attributes;
    return dos_attributes(path, attributes) == 0 && !(attributes & (ATTR_DIRECTORY | ATTR_VOLUME));
}

// Tries NAME, or NAME.COM, NAME.EXE, NAME.BAT when it has no extension, in
// the folder `dir`; the file found goes to `program`.
program_kind try_folder(const char* dir, const char* name)
{
    static const char* const extensions[] = {".COM", ".EXE", ".BAT"};
    const char* base = name;
    for (const char* s = name; *s; ++s)
        if (*s == '\\' || *s == ':')
            base = s + 1;
    const char* dot = strchr(base, '.');
    for (const char* ext : extensions) {
        if (dot && !same_word(dot, ext))
            continue;
        char candidate[PATH_MAX_LEN];
        join(candidate, dir, name, dot ? "" : ext);
        if (is_file(candidate) && full_path(candidate, program))
            return ext[1] == 'B' ? BATCH : COM_OR_EXE;
    }
    return NOT_FOUND;
}

program_kind find_program(const char* name)
{
    program_kind kind = try_folder("", name);
    if (kind != NOT_FOUND || strchr(name, '\\') || strchr(name, ':'))
        return kind;
    const char* path = env_get("PATH");
    while (path && *path) {
        char dir[PATH_MAX_LEN];
        uint16_t n = 0;
        while (*path && *path != ';') {
            if (n + 1u < sizeof dir)
                dir[n++] = *path;
            ++path;
        }
        if (*path == ';')
            ++path;
        while (n && is_blank(dir[n - 1]))
            --n;
        dir[n] = 0;
        const char* d = skip_blanks(dir);
        if (*d && (kind = try_folder(d, name)) != NOT_FOUND)
            return kind;
    }
    return NOT_FOUND;
}

// A child ended by Ctrl-C while a batch file runs: the batch file may end too.
void ask_terminate_batch()
{
    for (;;) {
        say("Terminate batch job (Y/N)?");
        char c = upper(static_cast<char>(dos_read_key()));
        char shown[2] = {c >= ' ' ? c : ' ', 0};
        say_line(shown);
        if (c == 'N')
            return;
        if (c == 'Y') {
            batch.active = false;
            return;
        }
    }
}

void run_program(const char* name, const char* rest)
{
    program_kind kind = find_program(name);
    if (kind == NOT_FOUND) {
        complain("Bad command or file name");
        command_failed = true;
        return;
    }
    if (kind == BATCH) {
        start_batch(program, name, rest);
        return;
    }
    // The tail is the rest of the line as typed, blank included.
    uint8_t n = 0;
    while (rest[n] && n < LINE_MAX - 2) {
        tail[1 + n] = rest[n];
        ++n;
    }
    tail[0] = static_cast<char>(n);
    tail[1 + n] = '\r';
    uint16_t seg = get_cs();
    exec_block block;
    block.environment = env_segment();
    block.tail = far_ptr{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(tail)), seg};
    block.fcb1 = block.fcb2 = far_ptr{static_cast<uint16_t>(reinterpret_cast<uintptr_t>(blank_fcb)), seg};
    uint16_t e = run_child(program, &block);
    if (e) {
        command_failed = true;
        switch (e) {
        case 2: case 3: complain("Bad command or file name"); break;
        case 5: complain("Access denied"); break;
        case 8: complain("Not enough memory"); break;
        case 0x0B: complain("Invalid format"); break;
        default: complain("EXEC failure"); break;
        }
        return;
    }
    biosregs r;
    initregs(&r);
    r.ah = 0x4D;
    dos_call(r);
    errorlevel = r.al;
    if (r.ah == 1 && batch.active)
        ask_terminate_batch();
}

// --- redirection and pipes ----------------------------------------------------

// One command of a line with the files its standard input and output come
// from and go to.
struct stage {
    char command[EXPANDED_MAX];
    char input[PATH_MAX_LEN];
    char output[PATH_MAX_LEN];
    bool append;
};
stage current;

// Takes the command up to the next pipe sign out of `line` into `current`,
// with its redirections; returns the text after the pipe sign, or null at
// the end of the line, or `line` itself for a sign without a name.
char* take_stage(char* line)
{
    current.input[0] = current.output[0] = 0;
    current.append = false;
    uint16_t n = 0;
    bool quoted = false;
    char* s = line;
    for (; *s; ++s) {
        char c = *s;
        if (c == '"')
            quoted = !quoted;
        if (quoted || (c != '|' && c != '<' && c != '>')) {
            if (n + 1u < sizeof current.command)
                current.command[n++] = c;
            continue;
        }
        if (c == '|')
            break;
        char* target = c == '<' ? current.input : current.output;
        if (c == '>') {
            current.append = s[1] == '>';
            if (current.append)
                ++s;
        }
        const char* name = skip_blanks(s + 1);
        uint16_t k = 0;
        while (*name && !is_blank(*name) && *name != '|' && *name != '<' && *name != '>') {
            if (k + 1 < PATH_MAX_LEN)
                target[k++] = *name;
            ++name;
        }
        target[k] = 0;
        if (k == 0)
            return line;
        s = const_cast<char*>(name) - 1;
    }
    current.command[n] = 0;
    return *s == '|' ? s + 1 : nullptr;
}

bool blank_line(const char* s) { return *skip_blanks(s) == 0; }

// Standard input or output pointed at a file until `restore`.
struct redirection {
    uint16_t handle;
    uint16_t saved;
    bool active;
};

void restore(redirection& r)
{
    if (!r.active)
        return;
    dos_force(r.saved, r.handle);
    dos_close(r.saved);
    r.active = false;
}

// Points `handle` at the open file `file` (closed afterwards either way).
uint16_t take_over(redirection& r, uint16_t handle, uint16_t file)
{
    uint16_t e = dos_duplicate(handle, r.saved);
    if (!e) {
        e = dos_force(file, handle);
        if (e)
            dos_close(r.saved);
    }
    dos_close(file);
    r.handle = handle;
    r.active = e == 0;
    return e;
}

uint16_t redirect_input(redirection& r, const char* path)
{
    uint16_t file;
    uint16_t e = dos_open(path, 0, file);
    return e ? e : take_over(r, 0, file);
}

uint16_t redirect_output(redirection& r, const char* path, bool append)
{
    uint16_t file;
    uint16_t e = append ? dos_open(path, 1, file) : dos_create(path, false, file);
    if (append && e == 2)
        e = dos_create(path, false, file);
    if (e)
        return e;
    if (append && (e = dos_seek(file, 2, 0))) {
        dos_close(file);
        return e;
    }
    return take_over(r, 1, file);
}

void redirection_error(uint16_t e, bool input)
{
    switch (e) {
    case 4: complain("Too many open files"); break;
    case 5: complain("Access denied"); break;
    case 3: complain(input ? "File not found" : "Path not found"); break;
    case 0x0F: complain("Invalid drive specification"); break;
    default: complain(input ? "File not found" : "File creation error"); break;
    }
}

// A new, empty file for a pipe in the folder `dir`; its name into `out`.
bool make_pipe_file_in(const char* dir, char* out)
{
    for (uint8_t n = 1; n < 100; ++n) {
        char name[16];
        char* p = put_text(name, "_PIPE");
        p = put_number(p, n, 0, false);
        p = put_text(p, ".TMP");
        *p = 0;
        join(out, dir, name, "");
        uint16_t h;
        uint16_t e = dos_create(out, true, h);
        if (!e) {
            dos_close(h);
            return true;
        }
        if (e != 0x50)
            return false;
    }
    return false;
}

// In the folder TEMP names, else (or when that one takes none) in the
// current directory.
bool make_pipe_file(char* out)
{
    const char* temp = env_get("TEMP");
    return (temp && make_pipe_file_in(temp, out)) || make_pipe_file_in("", out);
}

}  // namespace

bool full_path(const char* path, char* out)
{
    uint8_t drive = dos_current_drive();
    if (path[0] && path[1] == ':') {
        drive = static_cast<uint8_t>(upper(path[0]) - 'A');
        path += 2;
    }
    char* p = out;
    *p++ = static_cast<char>('A' + drive);
    *p++ = ':';
    char* root = p;
    *p++ = '\\';
    *p = 0;
    char cwd[68];
    if (*path != '\\' && *path != '/') {
        if (dos_current_directory(drive + 1, cwd))
            return false;
        if (cwd[0]) {
            p = put_text(p, cwd);
            *p++ = '\\';
        }
    }
    // Each part: "." stays, ".." goes up, others are added.
    char* end = out + PATH_MAX_LEN - 1;
    while (*path) {
        while (*path == '\\' || *path == '/')
            ++path;
        const char* part = path;
        while (*path && *path != '\\' && *path != '/')
            ++path;
        uint16_t n = path - part;
        if (n == 0 || (n == 1 && part[0] == '.'))
            continue;
        if (n == 2 && part[0] == '.' && part[1] == '.') {
            if (p > root + 1) {
                --p;
                while (p > root + 1 && p[-1] != '\\')
                    --p;
            }
            continue;
        }
        if (p + n + 1 >= end)
            return false;
        for (uint16_t i = 0; i < n; ++i)
            *p++ = upper(part[i]);
        *p++ = '\\';
    }
    if (p > root + 1)
        --p;  // no backslash behind the last part
    *p = 0;
    return true;
}

void write_prompt()
{
    char text[PATH_MAX_LEN + 4];
    char* p = text;
    *p++ = static_cast<char>('A' + dos_current_drive());
    *p++ = ':';
    *p++ = '\\';
    dos_current_directory(0, p);
    p += strlen(p);
    *p++ = '>';
    *p = 0;
    say(text);
}

void run_command(char* line)
{
    const char* s = skip_blanks(line);
    while (*s == '@')
        s = skip_blanks(s + 1);
    if (!*s)
        return;
    // A drive letter alone makes that drive the current one.
    if (s[1] == ':' && *skip_blanks(s + 2) == 0) {
        char letter = upper(s[0]);
        uint8_t drive = static_cast<uint8_t>(letter - 'A');
        if (letter >= 'A' && letter <= 'Z')
            dos_select_drive(drive);
        if (letter < 'A' || letter > 'Z' || dos_current_drive() != drive) {
            complain("Invalid drive specification");
            command_failed = true;
        }
        return;
    }
    // Not on the stack: the word is done with before a command runs
    // another (IF, a batch file), and the stack is dear down there.
    static char word[PATH_MAX_LEN];
    uint16_t n = 0;
    const char* rest = s;
    while (*rest && !is_separator(*rest) && *rest != '/' && *rest != '+' && *rest != '"') {
        if (n + 1u < sizeof word)
            word[n++] = *rest;
        ++rest;
    }
    word[n] = 0;
    // "CD..", "CD\", "ECHO." and the like: the command runs into its argument.
    for (uint16_t i = 1; i < n; ++i) {
        if (word[i] != '.' && word[i] != '\\')
            continue;
        char c = word[i];
        word[i] = 0;
        if (run_internal(word, const_cast<char*>(s + i)))
            return;
        word[i] = c;
        break;
    }
    if (run_internal(word, const_cast<char*>(rest)))
        return;
    run_program(word, rest);
}

void run_line(char* line)
{
    command_failed = false;
    char* s = const_cast<char*>(skip_blanks(line));
    while (*s == '@')
        s = const_cast<char*>(skip_blanks(s + 1));
    if (!*s)
        return;
    bool piped = false;
    for (const char* c = s; *c; ++c)
        piped |= *c == '|' || *c == '<' || *c == '>';
    if (!piped)
        return run_command(s);

    char from_left[PATH_MAX_LEN] = "";   // what the command before wrote
    char to_right[PATH_MAX_LEN] = "";
    char* next = s;
    while (next && !exit_requested) {
        char* after = take_stage(next);
        // A sign without a name, or a side of a pipe without a command.
        if (after == next || blank_line(current.command) || (after && blank_line(after))) {
            complain("Syntax error");
            command_failed = true;
            break;
        }
        to_right[0] = 0;
        if (after && !make_pipe_file(to_right)) {
            complain("Intermediate file error during pipe");
            command_failed = true;
            break;
        }
        const char* in = current.input[0] ? current.input : from_left;
        const char* out = current.output[0] ? current.output : to_right;
        redirection input = {}, output = {};
        uint16_t e = 0;
        if (*in && (e = redirect_input(input, in)))
            redirection_error(e, true);
        else if (*out && (e = redirect_output(output, out, current.output[0] && current.append)))
            redirection_error(e, false);
        if (!e)
            run_command(current.command);
        restore(output);
        restore(input);
        if (from_left[0])
            dos_delete(from_left);
        copy_text(from_left, to_right, sizeof from_left);
        if (e) {
            command_failed = true;
            break;
        }
        next = after;
    }
    if (from_left[0])
        dos_delete(from_left);
}
