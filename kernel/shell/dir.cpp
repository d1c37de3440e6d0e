// DIR [name] [/W]: the volume line, the folder, one line per entry (name,
// extension, size or <DIR>, date, time) or five names a row with /W, the
// count and bytes of the files, and the free bytes of the drive.
#include <string.h>

#include "kernel/shell/shell.h"

namespace {

char* put_two_digits(char* p, unsigned v)
{
    *p++ = static_cast<char>('0' + v / 10 % 10);
    *p++ = static_cast<char>('0' + v % 10);
    return p;
}

// "NAME     EXT         1,234 01-02-24  3:04p"
void show_entry(const found_entry& e)
{
    char line[64];
    memset(line, ' ', sizeof line);
    const char* dot = strchr(e.name, '.');
    uint16_t base = dot && dot != e.name ? dot - e.name : strlen(e.name);
    memcpy(line, e.name, base);
    if (dot && dot != e.name)
        memcpy(line + 9, dot + 1, strlen(dot + 1));
    char* p = line + 12;
    if (e.attributes & ATTR_DIRECTORY)
        p = put_text(p + 1, "    <DIR>     ");
    else
        p = put_number(p + 1, e.size, 14, true);
    *p++ = ' ';
    p = put_two_digits(p, (e.date >> 5) & 15u);
    *p++ = '-';
    p = put_two_digits(p, e.date & 31u);
    *p++ = '-';
    p = put_two_digits(p, ((e.date >> 9) + 80u) % 100u);
    *p++ = ' ';
    unsigned hour = e.time >> 11;
    unsigned h12 = hour % 12 ? hour % 12 : 12;
    *p++ = h12 >= 10 ? '1' : ' ';
    *p++ = static_cast<char>('0' + h12 % 10);
    *p++ = ':';
    p = put_two_digits(p, (e.time >> 5) & 63u);
    *p++ = hour < 12 ? 'a' : 'p';
    *p = 0;
    say_line(line);
}

// One cell of a /W row: the name, bracketed for a directory, in 16
// columns; the blanks that fill a cell are written only when another
// cell follows on the row, so no row ends in blanks.
uint8_t fill_before_next;

void show_wide(const found_entry& e, bool end_of_row)
{
    char cell[36];
    char* p = cell;
    while (fill_before_next) {
        *p++ = ' ';
        --fill_before_next;
    }
    char* start = p;
    bool folder = e.attributes & ATTR_DIRECTORY;
    if (folder)
        *p++ = '[';
    p = put_text(p, e.name);
    if (folder)
        *p++ = ']';
    *p = 0;
    if (end_of_row) {
        say_line(cell);
        return;
    }
    say(cell);
    fill_before_next = p - start < 16 ? 16 - (p - start) : 1;
}

}  // namespace

void cmd_dir(char* rest)
{
    // Switches may follow a name without a blank ("DIR X/W"): each is
    // taken and blanked out, then the words left are the names.
    bool wide = false;
    for (char* s = rest; (s = strchr(s, '/')) != nullptr;) {
        char c = upper(s[1]);
        if (c == 'W') {
            wide = true;
        } else if (c != 'P') {
            char text[] = "Invalid switch - /?";
            text[sizeof text - 2] = s[1] ? s[1] : ' ';
            say_line(text);
            command_failed = true;
            return;
        }
        *s++ = ' ';
        *s++ = ' ';
    }
    // The names live in the file buffer, which DIR does not otherwise use:
    // DIR may run deep inside a batch file and a pipe, where stack is dear.
    struct names {
        char spec[PATH_MAX_LEN];
        char pattern[PATH_MAX_LEN + 8];
        char folder[PATH_MAX_LEN];
        char head[PATH_MAX_LEN];
        char line[PATH_MAX_LEN + 32];
    };
    static_assert(sizeof(names) <= IO_BUFFER_SIZE, "DIR's names fit in the file buffer");
    names& n = *reinterpret_cast<names*>(io_buffer);
    char* spec = n.spec;
    char* pattern = n.pattern;
    char* folder = n.folder;
    char* head = n.head;
    char* line = n.line;
    char extra[2];
    take_word(take_word(rest, spec, PATH_MAX_LEN), extra, sizeof extra);
    if (extra[0]) {
        say_line("Too many parameters");
        command_failed = true;
        return;
    }

    // The pattern: a folder lists its files, a name without an extension
    // stands for all of them.
    uint16_t length = strlen(spec);
    char* p = put_text(pattern, spec);
    uint16_t attributes;
    bool wild = strchr(spec, '*') || strchr(spec, '?');
    const char* last = spec;
    for (const char* c = spec; *c; ++c)
        if (*c == '\\' || *c == ':' || *c == '/')
            last = c + 1;
    if (length == 0 || spec[length - 1] == ':' || spec[length - 1] == '\\')
        p = put_text(p, "*.*");
    else if (!wild && (strcmp(last, ".") == 0 || strcmp(last, "..") == 0 ||
                       (dos_attributes(spec, attributes) == 0 && (attributes & ATTR_DIRECTORY))))
        p = put_text(p, "\\*.*");
    else if (!strchr(last, '.'))
        p = put_text(p, ".*");
    *p = 0;

    // The folder, as the kernel resolves it.
    uint16_t cut = 0;
    for (uint16_t i = 0; pattern[i]; ++i)
        if (pattern[i] == '\\' || pattern[i] == ':' || pattern[i] == '/')
            cut = i + 1;
    memcpy(head, pattern, cut);
    head[cut] = 0;
    uint32_t free_bytes = 0;
    uint8_t drive = static_cast<uint8_t>((head[0] && head[1] == ':') ? upper(head[0]) - 'A' : dos_current_drive());
    if (!dos_free_space(drive + 1, free_bytes) || !full_path(head, folder)) {
        say_line("Invalid drive specification");
        command_failed = true;
        return;
    }

    char root[] = "?:\\*.*";
    root[0] = folder[0];
    p = put_text(line, " Volume in drive ");
    *p++ = folder[0];
    if (dos_find_first(root, ATTR_VOLUME) == 0 && (found.attributes & ATTR_VOLUME)) {
        p = put_text(p, " is ");
        for (const char* c = found.name; *c; ++c)
            if (*c != '.')
                *p++ = *c;
    } else {
        p = put_text(p, " has no label");
    }
    *p = 0;
    say_line(line);
    p = put_text(put_text(line, " Directory of "), folder);
    *p = 0;
    say_line(line);
    new_line();

    uint16_t files = 0;
    uint32_t bytes = 0;
    fill_before_next = 0;
    uint16_t e = dos_find_first(pattern, ATTR_DIRECTORY);
    while (!e) {
        if (!(found.attributes & ATTR_VOLUME)) {
            ++files;
            bytes += found.size;
            if (wide)
                show_wide(found, files % 5 == 0);
            else
                show_entry(found);
        }
        e = dos_find_next();
    }
    if (wide && files % 5)
        new_line();
    if (files == 0) {
        say_line(e == 3 ? "Path not found" : "File not found");
        command_failed = true;
        return;
    }
    p = put_number(line, files, 9, false);
    p = put_text(p, " file(s)");
    p = put_number(p, bytes, 15, true);
    p = put_text(p, " bytes");
    *p = 0;
    say_line(line);
    p = put_number(line, free_bytes, 32, true);
    p = put_text(p, " bytes free");
    *p = 0;
    say_line(line);
}
