// The seams between the emulated CPU and the emulated devices: port I/O,
// interrupt request lines and the virtual clock.
#pragma once

#include <cstdint>

namespace pcsim {

// The machine's notion of time. It advances with emulated instructions (and
// jumps forward when the machine idles), so every run gives the same result.
class Clock {
public:
    virtual ~Clock() = default;
    // Instructions executed since power-on.
    virtual uint64_t instructions() const = 0;
    // BIOS timer ticks (18.2 Hz) since power-on, as int 1Ah reports them.
    virtual uint32_t ticks() const = 0;
};

// Something that answers a range of I/O ports. Sizes are 1 (byte) or 2 (word).
class PortDevice {
public:
    virtual ~PortDevice() = default;
    virtual bool handles(uint16_t port) const = 0;
    virtual uint16_t in(uint16_t port, int size) = 0;
    virtual void out(uint16_t port, uint16_t value, int size) = 0;
};

// An interrupt request input (one line of the 8259 pair). Devices drive
// their line's level; the controller latches the rising edge.
class IrqSink {
public:
    virtual ~IrqSink() = default;
    virtual void set_irq(int line, bool level) = 0;
};

}  // namespace pcsim
