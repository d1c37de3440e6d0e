// The machine's clock as a PC keeps it: the firmware's tick count wraps at
// midnight and sets the flag that int 1Ah AH=00h hands over once; the kernel
// moves its date on by a day for each flag it takes; --time and --date start
// the clock where a test needs it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "asm.h"
#include "cli.h"
#include "pcsim/machine.h"

using pcsim::kTicksPerDay;
using pcsim::Machine;
using pcsim::MachineConfig;
using Regs = pcsim::Machine::Regs;

namespace {

constexpr uint16_t kCodeSeg = 0x7000;

// Idles `ticks` timer ticks (HLT with interrupts on) and returns.
std::vector<uint8_t> idle(uint8_t ticks) { return {0xB9, ticks, 0x00, 0xF4, 0xE2, 0xFD, 0xCB}; }
// Idles `ticks` ticks, then int 1Ah AH=00h: CX:DX the count, AL the flag.
std::vector<uint8_t> idle_then_read(uint8_t ticks) {
    return {0xB9, ticks, 0x00, 0xF4, 0xE2, 0xFD, 0xB4, 0x00, 0xCD, 0x1A, 0xCB};
}
// int 1Ah AH=01h with CX:DX as given.
const std::vector<uint8_t> kSetCount = {0xB4, 0x01, 0xCD, 0x1A, 0xCB};

Regs call(Machine& m, const std::vector<uint8_t>& code, Regs in = {}) {
    m.load_code(kCodeSeg, 0, code);
    return m.far_call(kCodeSeg, 0, in);
}
uint32_t count_of(const Regs& r) { return uint32_t(r.cx) << 16 | r.dx; }

MachineConfig just_before_midnight(uint32_t ticks_left) {
    MachineConfig c;
    c.max_instructions = 20'000'000;
    c.start_tick = kTicksPerDay - ticks_left;
    return c;
}

}  // namespace

TEST(FirmwareClock, PassingMidnightWrapsTheCountAndHandsTheFlagOverOnce) {
    Machine m(just_before_midnight(3));
    Regs before = call(m, idle_then_read(1));
    EXPECT_EQ(before.ax & 0xFF, 0);
    EXPECT_GE(count_of(before), kTicksPerDay - 3);
    EXPECT_LT(count_of(before), kTicksPerDay);

    Regs after = call(m, idle_then_read(4));
    EXPECT_EQ(after.ax & 0xFF, 1) << "the first reading after midnight carries the flag";
    EXPECT_LE(count_of(after), 4u);
    EXPECT_EQ(m.read8(0x40, 0x70), 0) << "reading took the flag";
    EXPECT_EQ(uint32_t(m.read16(0x40, 0x6C) | m.read16(0x40, 0x6E) << 16), count_of(after));

    Regs later = call(m, idle_then_read(1));
    EXPECT_EQ(later.ax & 0xFF, 0) << "the flag is handed over only once";
}

TEST(FirmwareClock, SettingTheCountMovesTheDayAndClearsTheFlag) {
    Machine m(just_before_midnight(1));
    call(m, idle(3));  // past midnight: the flag is up, nobody took it
    EXPECT_EQ(m.read8(0x40, 0x70), 1);
    Regs set;
    set.cx = uint16_t((kTicksPerDay - 2) >> 16);
    set.dx = uint16_t(kTicksPerDay - 2);
    call(m, kSetCount, set);
    EXPECT_EQ(m.read8(0x40, 0x70), 0);
    Regs r = call(m, idle_then_read(4));
    EXPECT_EQ(r.ax & 0xFF, 1) << "the set count passed midnight again";
    EXPECT_LE(count_of(r), 3u);
}

struct DayCase {
    const char* name;
    int year, month, day;
    int next_year, next_month, next_day, next_weekday;
};
void PrintTo(const DayCase& c, std::ostream* os) { *os << c.name; }
class KernelDate : public ::testing::TestWithParam<DayCase> {};

TEST_P(KernelDate, MovesOnByOneDayAtMidnight) {
    const DayCase& c = GetParam();
    MachineConfig cfg = just_before_midnight(2);
    cfg.year = c.year, cfg.month = c.month, cfg.day = c.day;
    Machine m(cfg);
    Regs ask;
    ask.ax = 0x2A00;
    Regs today = m.int21(ask);
    EXPECT_EQ(today.cx, c.year);
    EXPECT_EQ(today.dx, c.month << 8 | c.day);
    ask.ax = 0x2C00;
    EXPECT_EQ(m.int21(ask).cx, 23 << 8 | 59) << "the time of day starts just before midnight";

    call(m, idle(4));
    ask.ax = 0x2A00;
    Regs next = m.int21(ask);
    EXPECT_EQ(next.cx, c.next_year);
    EXPECT_EQ(next.dx, c.next_month << 8 | c.next_day);
    EXPECT_EQ(next.ax & 0xFF, c.next_weekday);
    EXPECT_EQ(m.int21(ask).dx, next.dx) << "one midnight moves the date once";
    ask.ax = 0x2C00;
    EXPECT_EQ(m.int21(ask).cx, 0) << "00:00 after midnight";
}
const DayCase kDayCases[] = {
    {"withinAMonth", 2024, 1, 1, 2024, 1, 2, 2},
    {"intoALeapDay", 2024, 2, 28, 2024, 2, 29, 4},
    {"pastFebruaryOfACommonYear", 2023, 2, 28, 2023, 3, 1, 3},
    {"intoANewYear", 2024, 12, 31, 2025, 1, 1, 3},
};
INSTANTIATE_TEST_SUITE_P(Midnight, KernelDate, ::testing::ValuesIn(kDayCases),
                         [](const auto& info) { return std::string(info.param.name); });

// The front end's options start the clock: a program that waits half a
// minute and then asks the kernel for the day sees the next one.
TEST(ClockOptions, TimeAndDateStartTheClockThere) {
    TempDrive drive;
    drive.com("DAY", R"(
        mov cx, 546           ; about 30 seconds of ticks
    again:
        hlt
        loop again
        mov ah, 2Ah
        int 21h
        mov al, dl            ; the day of the month is the exit status
        mov ah, 4Ch
        int 21h
    )");
    std::string prog = "--drive C=" + drive.dir().string() + " DAY";
    EXPECT_EQ(run_cli("--date 2024-12-31 " + prog).status, 31);
    EXPECT_EQ(run_cli("--date 2024-12-31 --time 23:59:45 " + prog).status, 1);
    EXPECT_EQ(run_cli("--time 12:00:00 " + prog).status, 1) << "the default date is the 1st";
    for (const char* bad : {"--time 24:00:00", "--time 12:00", "--date 2024-02-30", "--date 1979-12-31"}) {
        CommandResult r = run_cli(std::string(bad) + " " + prog);
        EXPECT_NE(r.status, 0) << bad;
        EXPECT_NE(r.output.find("expected"), std::string::npos) << bad << ": " << r.output;
    }
}
