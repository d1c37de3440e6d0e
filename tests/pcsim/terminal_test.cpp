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

}  // namespace
