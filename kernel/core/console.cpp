// The console: the firmware's screen and keyboard (int 10h teletype, int 16h)
// and, when the data area names a first serial port, that port too: every
// byte written goes to both, keys come from whichever has one.
#include "kernel/core/kernel.h"

namespace {
uint16_t serial_port;        // 0: none
uint8_t serial_last;         // the last byte the port delivered (CR LF is one Enter)

constexpr uint16_t kLsr = 5, kLcr = 3, kMcr = 4, kIer = 1, kFcr = 2;

// A port that never drains must not stop the machine: give up after a while.
void serial_put(uint8_t c)
{
    for (uint16_t spin = 0; spin < 0xFFFF; ++spin)
        if (inb(uint16_t(serial_port + kLsr)) & 0x20) {
            outb(c, serial_port);
            return;
        }
}

bool serial_ready() { return serial_port && (inb(uint16_t(serial_port + kLsr)) & 0x01); }

void teletype(uint8_t c)
{
    biosregs r;
    initregs(&r);
    r.ah = 0x0E;
    r.al = c;
    r.bx = 0x0007;
    intcall(0x10, &r, &r);
}
}  // namespace

uint8_t con_pending_scan;

void console_init()
{
    serial_port = peek16(0x40, 0);
    if (!serial_port)
        return;
    outb(0x00, uint16_t(serial_port + kIer));
    outb(0x80, uint16_t(serial_port + kLcr));   // divisor latch: 115200 / 12 = 9600
    outb(12, serial_port);
    outb(0, uint16_t(serial_port + 1));
    outb(0x03, uint16_t(serial_port + kLcr));   // 8 data bits, no parity, 1 stop bit
    outb(0x07, uint16_t(serial_port + kFcr));
    outb(0x03, uint16_t(serial_port + kMcr));
}

void con_out(uint8_t c)
{
    teletype(c);
    if (serial_port)
        serial_put(c);
}

void con_write(const char* s)
{
    while (*s)
        con_out(uint8_t(*s++));
}

void con_write_dec(uint32_t v)
{
    char buf[11];
    int n = 0;
    do {
        buf[n++] = char('0' + v % 10);
        v /= 10;
    } while (v);
    while (n)
        con_out(uint8_t(buf[--n]));
}

bool con_key_ready()
{
    if (con_pending_scan || serial_ready())
        return true;
    biosregs r;
    initregs(&r);
    r.ah = 0x01;
    intcall(0x16, &r, &r);
    return !(r.eflags & FLAG_ZF);
}

// From the serial port: CR is Enter (and an LF right behind it is dropped; a
// lone LF is Enter too, for input piped in), DEL is Backspace.
uint8_t con_key()
{
    if (con_pending_scan) {
        uint8_t s = con_pending_scan;
        con_pending_scan = 0;
        return s;
    }
    sti();
    for (;;) {
        if (serial_ready()) {
            uint8_t c = inb(serial_port);
            uint8_t before = serial_last;
            serial_last = c;
            if (c == '\n') {
                if (before == '\r')
                    continue;
                c = '\r';
            }
            if (c == 0x7F)
                c = 0x08;
            return c;
        }
        biosregs r;
        initregs(&r);
        r.ah = 0x01;
        intcall(0x16, &r, &r);
        if (!(r.eflags & FLAG_ZF)) {
            initregs(&r);
            r.ah = 0x00;
            intcall(0x16, &r, &r);
            if ((r.al == 0 || r.al == 0xE0) && r.ah) {
                con_pending_scan = r.ah;
                return 0;
            }
            return r.al;
        }
    }
}
