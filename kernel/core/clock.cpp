// Date and time from the firmware: the date read from the clock chip once
// (int 1Ah AH=04h), moved on a day each time the tick count (AH=00h) says
// midnight has passed; the time of day from the tick count.
#include "kernel/core/kernel.h"

namespace {
uint16_t year = 1980;
uint8_t month = 1, day = 1;

uint8_t from_bcd(uint8_t v) { return uint8_t((v >> 4) * 10 + (v & 0x0F)); }

uint8_t days_in(uint16_t y, uint8_t m)
{
    static const uint8_t days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m == 2 && y % 4 == 0 && (y % 100 != 0 || y % 400 == 0))
        return 29;
    return days[m - 1];
}

void next_day()
{
    if (++day > days_in(year, month)) {
        day = 1;
        if (++month > 12) {
            month = 1;
            ++year;
        }
    }
}

// The tick count; the midnight flag the firmware hands out once is counted.
uint32_t ticks()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x00;
    intcall(0x1A, &r, &r);
    if (r.al)
        next_day();
    return uint32_t(r.cx) << 16 | r.dx;
}
}  // namespace

void clock_init()
{
    biosregs r;
    initregs(&r);
    r.ah = 0x04;
    r.eflags |= FLAG_CF;
    intcall(0x1A, &r, &r);
    if (!carry(r) && r.dl && r.dh && from_bcd(r.dh) <= 12) {
        year = uint16_t(from_bcd(r.ch) * 100 + from_bcd(r.cl));
        month = from_bcd(r.dh);
        day = from_bcd(r.dl);
    }
    ticks();
}

void clock_date(uint16_t& y, uint8_t& m, uint8_t& d, uint8_t& weekday)
{
    ticks();
    y = year;
    m = month;
    d = day;
    static const uint8_t t[] = {0, 3, 2, 5, 0, 3, 5, 1, 4, 6, 2, 4};
    uint16_t yy = m < 3 ? uint16_t(y - 1) : y;
    weekday = uint8_t((yy + yy / 4 - yy / 100 + yy / 400 + t[m - 1] + d) % 7);
}

void clock_time(uint8_t& hour, uint8_t& minute, uint8_t& second, uint8_t& hundredths)
{
    // 1,573,040 ticks a day: hundredths = ticks * 10000000 / 1820651, the
    // product taken in EDX:EAX and divided there (no division helper here).
    uint32_t t = ticks();
    uint32_t h;
    asm("mull %2\n\tdivl %3" : "=a"(h) : "a"(t), "rm"(uint32_t(10000000)), "rm"(uint32_t(1820651)) : "edx", "cc");
    hundredths = uint8_t(h % 100);
    uint32_t s = h / 100;
    second = uint8_t(s % 60);
    minute = uint8_t(s / 60 % 60);
    hour = uint8_t(s / 3600 % 24);
}

void clock_stamp(uint16_t& time, uint16_t& date)
{
    uint8_t hour, minute, second, hundredths, weekday, m, d;
    uint16_t y;
    clock_time(hour, minute, second, hundredths);
    clock_date(y, m, d, weekday);
    time = uint16_t(hour << 11 | minute << 5 | second / 2);
    date = uint16_t((y - 1980) << 9 | m << 5 | d);
}
