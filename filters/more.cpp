// MORE: shows its input a screen at a time.
//
//   MORE [files...]
//
// After each screen less one line it writes "-- More --" and waits for a
// key, which it reads from the console device (CON, switched to raw mode),
// since standard input is usually the file or pipe being shown. Ctrl-C at
// that prompt ends it. Without files, standard input is shown.
#include <stdio.h>

#include "filters/filter.h"
#include "platform/dos.h"

namespace {

enum {
    exit_shown = 0,
    exit_bad_switch = 1,
    exit_file_unreadable = 2,
    exit_stopped = 3,  // Ctrl-C at the prompt
};

constexpr char ctrl_c = 3;

uint16_t screen_rows = 25;
uint16_t screen_columns = 80;
uint16_t row;     // rows written since the last prompt
uint16_t column;  // column of the cursor
int16_t keyboard = -1;

// The screen's size where the firmware keeps it (40:4Ah columns, 40:84h
// the last row), or 80 by 25 when it keeps none.
void learn_screen_size()
{
    set_fs(0x40);
    uint16_t columns = rdfs16(0x4A);
    uint8_t last_row = rdfs8(0x84);
    if (columns >= 40 && columns <= 255)
        screen_columns = columns;
    if (last_row >= 10 && last_row < 100)
        screen_rows = static_cast<uint16_t>(last_row + 1);
}

// Opens the console device for keys and sets it raw, so a read returns the
// key as it is typed, without echo and without waiting for Enter.
void open_keyboard()
{
    static const char name[] = "CON";
    biosregs r;
    initregs(&r);
    r.ax = 0x3D00;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(name));
    if (!dos_call(r))
        return;
    keyboard = static_cast<int16_t>(r.ax);
    initregs(&r);
    r.ax = 0x4400;
    r.bx = static_cast<uint16_t>(keyboard);
    if (!dos_call(r))
        return;
    uint16_t info = r.dx;
    initregs(&r);
    r.ax = 0x4401;
    r.bx = static_cast<uint16_t>(keyboard);
    r.dx = static_cast<uint16_t>((info & 0x00FF) | 0x20);
    dos_call(r);
}

// One byte from the console; false when there is none to read.
bool read_keyboard(char& byte)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x3F;
    r.bx = static_cast<uint16_t>(keyboard);
    r.cx = 1;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&byte));
    return dos_call(r) && r.ax == 1;
}

// One key from the console; Ctrl-C when there is none to read.
char read_key()
{
    char key = 0;
    if (keyboard < 0 || !read_keyboard(key))
        return ctrl_c;
    // An extended key comes as 0 and its scan code: take both.
    char scan;
    if (key == 0 && !read_keyboard(scan))
        return ctrl_c;
    return key;
}

// The prompt between screens; false when the user stops.
bool wait_at_prompt()
{
    fputs("-- More --", stdout);
    fflush(stdout);
    char key = read_key();
    if (key == ctrl_c) {
        puts("^C");
        return false;
    }
    putchar('\n');
    row = 0;
    return true;
}

// Counts the rows a character takes and asks after a full screen; false
// when the user stops. As on the PC's screen, the character written in the
// last column moves the cursor to the next row.
bool advance(int c)
{
    if (c == '\n') {
        column = 0;
        ++row;
    } else if (c == '\t') {
        column = static_cast<uint16_t>((column / 8 + 1) * 8);
    } else if (c == '\r') {
        column = 0;
    } else if (c == '\b') {
        if (column)
            --column;
    } else {
        ++column;
    }
    if (column >= screen_columns) {
        column = 0;
        ++row;
    }
    return row < screen_rows - 1 || wait_at_prompt();
}

// Shows one input; false when the user stopped.
bool show(FILE* in)
{
    for (int c; (c = fgetc(in)) != EOF;) {
        putchar(c);
        if (!advance(c))
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (argv[i][0] == '/') {
            complain("MORE: Invalid switch - ", argv[i]);
            return exit_bad_switch;
        }
    learn_screen_size();
    open_keyboard();
    if (argc < 2)
        return show(stdin) ? exit_shown : exit_stopped;
    int status = exit_shown;
    for (int i = 1; i < argc; ++i) {
        FILE* in = fopen(argv[i], "r");
        if (!in) {
            complain("File not found - ", argv[i]);
            status = exit_file_unreadable;
            continue;
        }
        bool going = show(in);
        fclose(in);
        if (!going)
            return exit_stopped;
    }
    return status;
}
