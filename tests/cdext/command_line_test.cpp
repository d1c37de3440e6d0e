// CDEXT's read under every device behaviour and a few faults, once from the
// command line (pcsim --cdrom 1:0=disc.iso,ITEMS --run CDEXT --run CDREAD)
// and once with the same knobs set from C++: the two runs print the same and
// end the same, and where the behaviour lets a read succeed, it reads the
// disc's bytes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>

#include "rig.h"

#include "devices/pic.h"
#include "machine_calls.h"

namespace cdext_test {
namespace {

// Reads blocks `lba`..+2 of drive E2h (the CD-ROM at 1:0) through CDEXT and
// prints the statuses of 41h, 48h (with the block count) and 42h and a sum of
// the bytes read; exits with the status of 42h.
std::string reader_source(uint32_t lba) {
    return R"(
        bits 16
        org 100h
        mov ah, 41h
        mov bx, 55AAh
        mov dl, 0E2h
        int 13h
        mov al, ah
        call hex8
        mov word [params], 1Ah
        mov ah, 48h
        mov dl, 0E2h
        mov si, params
        int 13h
        mov al, ah
        call hex8
        mov ax, [params+12h]
        call hex16
        mov ax, [params+10h]
        call hex16
        mov [packet+6], cs
        mov ah, 42h
        mov dl, 0E2h
        mov si, packet
        int 13h
        push ax
        mov al, ah
        call hex8
        xor bx, bx
        xor ax, ax
        mov si, 1000h
        mov cx, 3 * 2048
    sum:
        lodsb
        add bx, ax
        loop sum
        mov ax, bx
        call hex16
        mov dl, 13
        mov ah, 2
        int 21h
        mov dl, 10
        int 21h
        pop ax
        mov al, ah
        mov ah, 4Ch
        int 21h
    hex16:
        push ax
        mov al, ah
        call hex8
        pop ax
    hex8:
        push ax
        mov cl, 4
        shr al, cl
        call digit
        pop ax
    digit:
        push ax
        and al, 0Fh
        add al, '0'
        cmp al, '9'
        jbe .print
        add al, 7
    .print:
        mov dl, al
        mov ah, 2
        int 21h
        pop ax
        ret
    packet: db 10h, 0
        dw 3, 1000h, 0
        dd )" + std::to_string(lba) + R"(, 0
    params: times 1Ah db 0
    )";
}

// The 42h status, the 4 hex digits of the sum, as CDREAD prints them.
std::string expected_read(uint32_t lba) {
    unsigned sum = 0;
    for (uint8_t b : standard_iso().bytes(lba, 3)) sum += b;
    char text[16];
    std::snprintf(text, sizeof text, "00%04X\r\n", sum & 0xFFFF);
    return text;
}

struct Way {
    const char* name;
    const char* items;                         // after the image of --cdrom 1:0
    std::function<void(pcsim::Machine&)> set;  // the same from C++
    bool reads;                                // every call succeeds
};
void PrintTo(const Way& w, std::ostream* os) { *os << w.name; }

pcsim::AtaBehaviour& behaviour(pcsim::Machine& m) { return m.ata_channel(1).behaviour; }
pcsim::AtaDevice& cd(pcsim::Machine& m) { return *m.ata_channel(1).device(0); }

const Way kWays[] = {
    {"pcsimDefaults", "", [](pcsim::Machine&) {}, true},
    {"otherEmulatedPc", "behaviour=other",
     [](pcsim::Machine& m) {
         auto& b = behaviour(m);
         b.zero_limit_aborts_silently = b.absent_slave_mirrors_master = b.interrupt_for_absent_device = true;
         b.error_status_41h = b.sense_valid_bit = true;
         cd(m).timing = pcsim::AtaTiming{0, 0, 0};
         m.pic().keep_requests_after_line_falls = true;
     },
     true},
    {"thirdEmulatedPc", "behaviour=third",
     [](pcsim::Machine& m) {
         auto& b = behaviour(m);
         b.zero_limit_stops_machine = b.absent_slave_mirrors_master = b.interrupt_for_absent_device = true;
         b.illegal_request_error_50h = b.sense_valid_bit = b.status_index_every_tenth_read = true;
         b.command_accepted_during_drq = b.read_past_end_sends_what_exists = true;
         cd(m).timing = pcsim::AtaTiming{200, 0, 0};
     },
     true},
    {"statusIndexBit", "behaviour=status-index",
     [](pcsim::Machine& m) { behaviour(m).status_index_every_tenth_read = true; }, true},
    {"commandDuringDrq", "behaviour=command-during-drq",
     [](pcsim::Machine& m) { behaviour(m).command_accepted_during_drq = true; }, true},
    {"shortReadAtEnd", "behaviour=short-read-at-end",
     [](pcsim::Machine& m) { behaviour(m).read_past_end_sends_what_exists = true; }, true},
    {"zeroLimitStops", "behaviour=zero-limit-stops",
     [](pcsim::Machine& m) { behaviour(m).zero_limit_stops_machine = true; }, true},
    {"phasesOfDifferentSizes", "split=600+1448",
     [](pcsim::Machine& m) { cd(m).faults.phase_sizes = {600, 1448}; }, true},
    {"busyForThreeTicks", "busy-ticks=3", [](pcsim::Machine& m) { cd(m).faults.busy_ticks = 3; }, true},
    {"errorAfterTheLastBlock", "error-after:3,sense=3,asc=11h",
     [](pcsim::Machine& m) { cd(m).faults.fail_next = pcsim::AtaFaults::Failure{0, 3, 0x11, 0, 3}; }, false},
};

class CommandLine : public ::testing::TestWithParam<Way> {};

TEST_P(CommandLine, GivesTheRunOfTheSameKnobsSetFromCpp) {
    fs::path dir = fs::temp_directory_path() / ("cdext_cli_" + std::to_string(getpid()) + "_" + GetParam().name);
    fs::create_directories(dir);
    fs::copy_file(CDEXT_COM, dir / "CDEXT.COM", fs::copy_options::overwrite_existing);
    uint32_t lba = standard_iso().lba(kBig.name) + 7;
    std::ofstream(dir / "cdread.asm") << reader_source(lba);
    ASSERT_EQ(std::system(("nasm -f bin -o '" + (dir / "CDREAD.COM").string() + "' '" + (dir / "cdread.asm").string() + "'").c_str()), 0);

    // From C++: the machine, the knobs, the two programs.
    pcsim::MachineConfig cfg = testutil::as_real_hardware({});
    cfg.ata[1][0] = {pcsim::AtaUnitConfig::cdrom, standard_iso().path()};
    pcsim::Machine m(cfg);
    m.mount_folder('C', dir.string());
    GetParam().set(m);
    auto install = m.run("C:\\CDEXT.COM");
    ASSERT_EQ(install.reason, pcsim::StopReason::resident) << install.error;
    auto read = m.run("C:\\CDREAD.COM");
    ASSERT_EQ(read.reason, pcsim::StopReason::exited) << read.error;

    // From the command line.
    std::string items = *GetParam().items ? std::string(",") + GetParam().items : "";
    std::string command = std::string(PCSIM_BIN) + " --dirty-upper-halves --strict-segments --firmware-stack " +
                          std::to_string(pcsim::kTypicalFirmwareStack) + " --drive C=" + dir.string() + " --cdrom 1:0=" +
                          standard_iso().path() + items + " --run CDEXT --run CDREAD </dev/null 2>&1";
    FILE* p = popen(command.c_str(), "r");
    std::string out;
    char buf[256];
    for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
    int status = pclose(p);
    fs::remove_all(dir);

    EXPECT_EQ(out, install.console_output + read.console_output);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), read.exit_status);
    std::string line = read.console_output;
    ASSERT_GE(line.size(), 20u) << line;
    if (GetParam().reads) {
        EXPECT_EQ(line.substr(0, 4), "2100") << "extensions present, capacity read: " << line;
        EXPECT_EQ(line.substr(line.size() - 8), expected_read(lba)) << "the disc's bytes";
        EXPECT_EQ(read.exit_status, 0);
    } else {
        // The failure is armed for the device's next command: the check
        // of 41h takes it (an ATA command fails at once), the read then works.
        EXPECT_EQ(line.substr(0, 4), "0100") << line;
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, CommandLine, ::testing::ValuesIn(kWays),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace cdext_test
