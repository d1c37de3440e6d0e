// The main job's boot script, scripts/boot.bat, on the default machine:
// SHELL.COM runs it (the root filesystem driver, the drive change to the
// root volume it serves, SUMWARD twice, a pipe into SORT there, IF EXIST
// before each program, DIR, a child stopped by Ctrl-C) and gives the
// transcript that pcsim's own host-side prompt gives for the same keys.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dosbox_runner.h"
#include "pcsim/machine.h"
#include "pcsim/shell.h"

namespace fs = std::filesystem;

namespace {

struct Machine {
    Machine() {
        std::string pattern = (fs::temp_directory_path() / "shell-boot-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        dir = pattern;
        fs::copy(fs::path(MACHINE_DIR) / "boot", dir / "c");
        fs::copy_file(testutil::com_path("SHELL"), dir / "c" / "SHELL.COM");
        fs::copy_file(BOOT_BAT, dir / "c" / "BOOT.BAT");
        fs::copy_file(fs::path(MACHINE_DIR) / "root.img", dir / "root.img");
        pcsim::MachineConfig cfg;
        cfg.max_instructions = 1'000'000'000;
        cfg.ata[1][0] = {pcsim::AtaUnitConfig::cdrom_empty, ""};
        m = std::make_unique<pcsim::Machine>(cfg);
        m->mount_folder('C', (dir / "c").string());
        m->add_disk(0, (dir / "root.img").string());
        m->set_current_drive('C');
        // What a person types: Enter for each new digest, a line for
        // SYSDEMO, keys for KEYECHO ended by Ctrl-C, and N to go on.
        std::ifstream list(fs::path(MACHINE_DIR) / "root" / "FILELIST.TXT");
        std::string keys, line;
        while (std::getline(list, line))
            if (!line.empty() && line != "\r") keys += "\\r";
        keys += "Hello from pcsim\\rkeys\\k3B\\nlost\\cN";
        m->add_keys(pcsim::parse_key_script(keys));
    }
    ~Machine() {
        m.reset();
        fs::remove_all(dir);
    }
    fs::path dir;
    std::unique_ptr<pcsim::Machine> m;
};

TEST(ShellBootScript, SameTranscriptAsPcsimsOwnPrompt) {
    Machine host;
    pcsim::Shell prompt(*host.m);
    prompt.run_batch("C:\\BOOT.BAT");
    const std::string expected = host.m->console_output();

    Machine ours;
    auto r = ours.m->run("C:\\SHELL.COM", "/C BOOT.BAT");
    ASSERT_EQ(r.reason, pcsim::StopReason::exited) << r.error;
    EXPECT_EQ(r.console_output, expected);
    // The script reached its end: SUMWARD found every digest, the pipe's
    // file on the root volume is gone, KEYECHO was stopped and the batch
    // file went on.
    EXPECT_NE(r.console_output.find("SORT.COM: "), std::string::npos);
    EXPECT_NE(r.console_output.find("D:\\>DIR\r\n"), std::string::npos);
    EXPECT_EQ(r.console_output.find("_PIPE"), std::string::npos);
    EXPECT_NE(r.console_output.find("Terminate batch job (Y/N)?N\r\n"), std::string::npos);
}

}  // namespace
