// The prompt at a real terminal: pcsim runs in a tmux pane, keys are typed
// with send-keys and the screen is read back with capture-pane.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "asm.h"
#include "cli.h"

namespace {

std::string sh(const std::string& cmd) { return run_command(cmd).output; }

// A tmux server of its own, so nothing of the user's is touched.
class Pane {
public:
    explicit Pane(const std::string& command) : tmux_("tmux -L pcsim_test_" + std::to_string(getpid()) + " ") {
        sh(tmux_ + "new-session -d -x 100 -y 30 -s t '" + command + "'");
    }
    ~Pane() { sh(tmux_ + "kill-server"); }
    void keys(const std::string& args) { sh(tmux_ + "send-keys -t t " + args); }
    std::string screen() { return sh(tmux_ + "capture-pane -p -t t"); }
    // Waits (at most a few seconds) until the screen holds `text` `times` times.
    bool wait_for(const std::string& text, size_t times = 1) {
        for (int i = 0; i < 100; ++i) {
            std::string s = screen();
            size_t n = 0;
            for (size_t at = s.find(text); at != std::string::npos; at = s.find(text, at + 1)) ++n;
            if (n >= times) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    std::string tmux_;
};

TEST(Terminal, TypeEditAndRecallACommand) {
    TempDrive d;
    d.put("NOTES.TXT", "one\r\ntwo\r\n");
    Pane pane(std::string(PCSIM_BIN_DIR) + "/pcsim --drive C=" + d.dir().string() + " --prompt");
    ASSERT_TRUE(pane.wait_for("C:\\>")) << pane.screen();
    // Typed with a mistake, mended with Left and an inserted letter.
    pane.keys("'ECHO helo' Left l Enter");
    ASSERT_TRUE(pane.wait_for("\nhello\n")) << pane.screen();
    // Recalled with Up, edited at the start (Home, Delete) and run again.
    pane.keys("'TYPE NOTES.TXT' Enter");
    ASSERT_TRUE(pane.wait_for("two")) << pane.screen();
    pane.keys("Up Up Home DC DC DC DC DC 'ECHO again: ' Enter");
    ASSERT_TRUE(pane.wait_for("again: hello")) << pane.screen();
    std::string s = pane.screen();
    // The terminal shows each line as it was finally edited.
    EXPECT_NE(s.find("C:\\>ECHO hello\n"), std::string::npos) << s;
    EXPECT_NE(s.find("C:\\>ECHO again: hello\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("helo"), std::string::npos) << s;
    pane.keys("EXIT Enter");
}

// The keys a terminal sends as escape sequences (F1 and F3 as ESC O P and
// ESC O R, F6 as ESC [ 1 7 ~) and Ctrl-\ for Ctrl-Break, with their DOS
// meaning: F1 and F3 copy from the last line, F6 and Enter end COPY CON's
// text, Ctrl-Break breaks a batch file's PAUSE.
TEST(Terminal, FunctionKeysAndCtrlBreak) {
    TempDrive d;
    d.put("P.BAT", "@ECHO OFF\r\nPAUSE\r\nECHO not reached\r\n");
    Pane pane(std::string(PCSIM_BIN_DIR) + "/pcsim --drive C=" + d.dir().string() + " --prompt");
    ASSERT_TRUE(pane.wait_for("C:\\>")) << pane.screen();
    pane.keys("'ECHO abc' Enter");
    ASSERT_TRUE(pane.wait_for("\nabc\n")) << pane.screen();
    // F1 F1: "EC"; typed "HO"; F3: the rest, " abc".
    pane.keys("F1 F1 'HO' F3 'd' Enter");
    ASSERT_TRUE(pane.wait_for("\nabcd\n")) << pane.screen();
    pane.keys("'COPY CON NEW.TXT' Enter 'typed' Enter F6 Enter");
    ASSERT_TRUE(pane.wait_for("1 file(s) copied")) << pane.screen();
    EXPECT_EQ(d.get("NEW.TXT"), "typed\r\n\x1A");
    pane.keys("P Enter");
    ASSERT_TRUE(pane.wait_for("Press any key")) << pane.screen();
    pane.keys("C-\\\\");
    ASSERT_TRUE(pane.wait_for("Terminate batch job (Y/N)?")) << pane.screen();
    pane.keys("y");
    ASSERT_TRUE(pane.wait_for("C:\\>", 5)) << pane.screen();
    std::string s = pane.screen();
    EXPECT_NE(s.find("C:\\>ECHO abcd\n"), std::string::npos) << s;
    EXPECT_NE(s.find("typed\n^Z\n"), std::string::npos) << s;
    EXPECT_NE(s.find("Press any key to continue . . .^C\n"), std::string::npos) << s;
    EXPECT_EQ(s.find("not reached"), std::string::npos) << s;
    pane.keys("EXIT Enter");
}

}  // namespace
