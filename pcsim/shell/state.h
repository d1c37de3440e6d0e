// shell/ owns the prompt and batch files: what the prompt keeps between commands, the pieces its
// files share (words, names, messages); it reaches the kernel only by int 21h (shell/dos.h).
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "pcsim/shell.h"
#include "shell/dos.h"

namespace pcsim {

namespace shell {

// One command of a line, between pipe signs, with the files its standard
// input and output are taken from and sent to ("" for none).
struct Stage {
    std::string command;
    std::string input, output;
    bool append = false;  // >> rather than >
};

// Splits a line at the pipe signs and takes the redirections (<, >, >>
// and their names) out of each command, leaving the rest as typed. Signs
// inside double quotes are text. False for a line that is no command: an
// empty side of a pipe, or a sign without a name.
bool split_pipeline(const std::string& line, std::vector<Stage>& out);

// A batch file being run: its lines, where it is, its arguments (%0 first).
struct BatchFile {
    std::vector<std::string> lines;
    size_t next = 0;
    std::vector<std::string> args;
    size_t shift = 0;
};

std::string upper(std::string s);
std::string trim(const std::string& s);
std::string ltrim(const std::string& s);  // leading blanks only
// Blank- (and tab-, comma-, semicolon-, equals-) separated words.
std::vector<std::string> words(const std::string& s);
bool has_wildcards(const std::string& s);
// NUL, CON, AUX, PRN, COM1 and the like, with or without an extension.
bool is_device_name(const std::string& name);
// "12345678" -> "12,345,678".
std::string with_commas(uint64_t n);
// Splits "C:\SUB\*.TXT" into "C:\SUB\" and "*.TXT".
std::pair<std::string, std::string> split_last(const std::string& path);
// The file name a DOS rename template gives for a name ("*.BAK", "A?C.*").
std::string apply_template(const std::string& name, const std::string& pattern);

// Keeps at most this many lines of history.
// What the prompt says for a drive letter that names no drive.
constexpr const char* kInvalidDrive = "Invalid drive specification";

constexpr size_t kHistoryLines = 50;
// Longest command line, as the kernel's buffered input allows.
constexpr size_t kMaxLine = 127;

// Reads one edited line at the console (the prompt has been written).
// Returns nullopt when the console input has ended. `after_cr` carries
// over from the previous line: whether it ended with CR.
std::optional<std::string> read_line(Dos& dos, std::vector<std::string>* history, bool& after_cr);

// How a line of text read at the console (CON read as a file) ended: with
// Enter; with Enter after Ctrl-Z or F6, the end of the text; broken off by
// Ctrl-C or Ctrl-Break; or at the end of the console input (the line then
// holds what was typed before it).
enum class LineEnd { enter, end_of_text, broken, input_ended };
LineEnd edit_line(Dos& dos, std::vector<std::string>* history, bool& after_cr, bool text, std::string& out);

// Thrown when Ctrl-C or Ctrl-Break stops an internal command, once "^C"
// has been shown.
struct CommandBroken {};

}  // namespace shell

struct Shell::State {
    explicit State(Machine& m) : dos(m) {}
    shell::Dos dos;
    bool echo = true;
    bool exit_requested = false;
    int errorlevel = 0;
    std::vector<std::string> history;
    bool after_cr = false;
    bool in_for = false;                    // FOR is running its command
    bool broken = false;                    // Ctrl-C stopped the line's command
    std::vector<shell::BatchFile> batches;  // the innermost last

    void say(const std::string& line) { dos.write(line + "\r\n"); }
    // Why a command could not run: on standard error, so that it shows
    // while standard output goes into a file or a pipe.
    void complain(const std::string& line);
    std::string prompt();
    // Runs one command line (after batch expansion): its pipes and
    // redirections, then each command, internal or program.
    void run_line(const std::string& line);
    void run_command(const std::string& line);
    // Runs part of a line. Abort answered at a critical error during one of
    // the prompt's own calls ends that part, and the files it opened are
    // closed, as a program's are when it ends; the prompt goes on. False
    // when the part was aborted.
    bool guarded(const std::function<void()>& part);
    // The commands of a line one after another, each with its files, and
    // the pipes between them through temporary files (shell_redirect.cpp).
    void run_pipeline(const std::vector<shell::Stage>& stages);
    std::string make_pipe_file();
    // Ctrl-C or Ctrl-Break typed while a batch file runs: asks whether to
    // end it, and ends every batch file on a yes.
    void check_break();
    void ask_terminate_batch();
    // While an internal command writes: a Ctrl-C or Ctrl-Break waiting at
    // the keyboard stops it (break_command), as DOS checks between lines.
    void stop_on_break();
    bool take_break_key();
    [[noreturn]] void break_command();
    // Text from CON, line by line as typed, up to Ctrl-Z or F6 (not kept)
    // and Enter; each line is handed to `line` with its CR LF. Throws
    // CommandBroken on Ctrl-C.
    void read_console_text(const std::function<void(const std::string&)>& line);
    bool run_internal(const std::string& name, const std::string& rest);
    void run_program(const std::string& name, const std::string& rest);
    // A program or batch file by name: the file found, or empty.
    std::string search(const std::string& name);
    // Drive, directory and name as the kernel would resolve them ("C:\SUB\X.TXT").
    std::string full_name(const std::string& path);
    bool exists(const std::string& path);
    bool is_directory(const std::string& path);
    std::string getenv(const std::string& name);
    // The environment with NAME=value set, or NAME removed for an empty value.
    void setenv(const std::string& name, const std::string& value);
    std::string version_text();

    // Internal commands (shell_commands.cpp, shell_files.cpp, shell_batch.cpp).
    void cmd_dir(const std::string& rest);
    void cmd_type(const std::string& rest);
    void cmd_cd(const std::string& rest);
    void cmd_md(const std::string& rest);
    void cmd_rd(const std::string& rest);
    void cmd_del(const std::string& rest);
    void cmd_ren(const std::string& rest);
    void cmd_copy(const std::string& rest);
    uint16_t read_copy_source(const std::string& path, bool text, std::string& data, bool& device, uint16_t& time,
                              uint16_t& date);
    bool write_copy_target(const std::string& path, const std::string& data, bool keep_time, uint16_t time,
                           uint16_t date);
    void cmd_set(const std::string& rest);
    void cmd_echo(const std::string& rest);
    void cmd_ver(const std::string& rest);
    void cmd_help(const std::string& rest);
    void cmd_pause(const std::string& rest);
    void cmd_if(const std::string& rest);
    void cmd_goto(const std::string& rest);
    void cmd_shift(const std::string& rest);
    void cmd_call(const std::string& rest);
    void cmd_rem(const std::string&) {}
    void cmd_for(const std::string& rest);
    void cmd_cls(const std::string& rest);
    void cmd_prompt(const std::string& rest);
    void cmd_exit(const std::string&) { exit_requested = true; }
    void cmd_path(const std::string& rest);

    // Batch files (shell_batch.cpp).
    bool load_batch(const std::string& file, const std::vector<std::string>& args, shell::BatchFile& out);
    void start_batch(shell::BatchFile b, bool nested);
    // Runs batch lines until the batch stack shrinks below `depth`.
    void run_batches(size_t depth);
    std::string expand(const std::string& line, const shell::BatchFile& b);
};

}  // namespace pcsim
