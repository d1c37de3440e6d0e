// SHELL.COM: the command interpreter. SHELL /P is the machine's first
// shell: it runs C:\AUTOEXEC.BAT when there is one, then prompts for ever.
// SHELL /C command runs one command line and ends with its status. SHELL
// alone prompts until EXIT.
#include <string.h>

#include "kernel/shell/shell.h"

bool echo_on = true;
bool exit_requested;
bool permanent;
uint8_t errorlevel;
bool command_failed;
bool screen_cleared;
char io_buffer[IO_BUFFER_SIZE];

extern "C" void ctrl_c_entry();
extern "C" far_ptr kernel_ctrl_c;

namespace {

// The kernel's line input: capacity, count, text and CR.
struct line_input {
    uint8_t capacity;
    uint8_t count;
    char text[LINE_MAX];
} typed;

char command_line[LINE_MAX];

// Ctrl-C reaches our handler, which hands it on to the kernel's while a
// child runs and ignores it otherwise.
void hook_ctrl_c()
{
    biosregs r;
    initregs(&r);
    r.ax = 0x3523;
    dos_call(r);
    kernel_ctrl_c = far_ptr{r.bx, r.es};
    initregs(&r);
    r.ax = 0x2523;
    r.dx = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(&ctrl_c_entry));
    dos_call(r);
}

void prompt_loop()
{
    while (!exit_requested) {
        if (echo_on)
            write_prompt();
        typed.capacity = LINE_MAX;
        typed.count = 0;
        // A real INT rather than the trampoline: a kernel that restarts
        // the call after Ctrl-C may do it by going back to the instruction.
        asm volatile("int $0x21" : : "a"(0x0A00), "d"(&typed) : "memory", "cc");
        // The kernel echoed the CR that ended the line; the LF is ours.
        say("\n");
        uint8_t n = typed.count < LINE_MAX - 1 ? typed.count : LINE_MAX - 1;
        memcpy(command_line, typed.text, n);
        command_line[n] = 0;
        screen_cleared = false;
        run_line(command_line);
        if (echo_on && *skip_blanks(command_line) && !exit_requested && !screen_cleared)
            new_line();
    }
}

}  // namespace

int main(int, char**)
{
    // The command tail, as the kernel left it behind the prefix.
    uint16_t psp = get_cs();
    set_fs(psp);
    uint8_t length = rdfs8(PSP_TAIL);
    if (length > LINE_MAX - 1)
        length = LINE_MAX - 1;
    far_copy_in(command_line, far_ptr{PSP_TAIL + 1, psp}, length);
    command_line[length] = 0;
    if (char* cr = strchr(command_line, '\r'))
        *cr = 0;

    env_init();
    hook_ctrl_c();

    const char* s = skip_blanks(command_line);
    if (s[0] == '/' && upper(s[1]) == 'C') {
        run_line(const_cast<char*>(s + 2));
        return command_failed ? (errorlevel ? errorlevel : 1) : errorlevel;
    }
    if (s[0] == '/' && upper(s[1]) == 'P') {
        permanent = true;
        static char autoexec[] = "C:\\AUTOEXEC.BAT";
        uint16_t attributes;
        if (dos_attributes(autoexec, attributes) == 0)
            start_batch(autoexec, autoexec, "");
        new_line();
    }
    prompt_loop();
    return errorlevel;
}
