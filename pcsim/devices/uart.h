// A 16550-style serial port (UART) at 3F8h-3FFh, IRQ 4: the registers a
// driver programs (divisor latch, line and modem control, FIFO control,
// interrupt enable and identification, scratch) and a line to a host that
// takes the bytes sent and supplies the bytes received.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

#include "devices/port_counter.h"
#include "pcsim/io.h"

namespace pcsim {

// The far end of the line: whoever watches what the machine sends and
// types what it receives.
class SerialHost {
public:
    virtual ~SerialHost() = default;
    // A byte the guest wrote to the transmitter.
    virtual void transmit(uint8_t byte) = 0;
    // The next byte on the line, if one has arrived; asked when the guest
    // looks at the receiver and finds it empty. Each byte is given once.
    virtual std::optional<uint8_t> receive() = 0;
    // The guest wrote one of the port's registers for the first time: the
    // port is in use.
    virtual void opened() {}
};

class Uart16550 : public PortDevice {
public:
    // Register offsets from the base port.
    enum : uint16_t { kData = 0, kIer = 1, kIir = 2, kLcr = 3, kMcr = 4, kLsr = 5, kMsr = 6, kScratch = 7 };
    enum : uint8_t {
        kLcrDlab = 0x80,
        kLsrDataReady = 0x01,
        kLsrOverrun = 0x02,
        kLsrThrEmpty = 0x20,
        kLsrIdle = 0x40,
        kMcrOut2 = 0x08,
        kMcrLoop = 0x10,
    };

    Uart16550(uint16_t base, int irq_line, IrqSink& irqs) : base_(base), irq_line_(irq_line), irqs_(irqs) {}

    void connect(SerialHost* host) { host_ = host; }

    bool handles(uint16_t port) const override { return port >= base_ && port < base_ + 8; }
    uint16_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint16_t value, int size) override;

    uint16_t base() const { return base_; }
    uint16_t divisor() const { return divisor_; }
    uint8_t line_control() const { return lcr_; }
    bool fifo_enabled() const { return fifo_on_; }
    bool irq_level() const { return irq_level_; }

    std::function<void(const std::string&)> trace;
    const PortCounter& port_counts() const { return ports_; }

private:
    static constexpr size_t kFifoBytes = 16;

    // Brings a byte from the line into the receiver when it is empty.
    void fetch();
    uint8_t read_iir();
    uint8_t modem_status() const;
    void update_irq();

    uint16_t base_;
    int irq_line_;
    IrqSink& irqs_;
    SerialHost* host_ = nullptr;
    bool opened_ = false;

    std::deque<uint8_t> rx_;  // received, not yet read (the FIFO, or the one holding register)
    uint16_t divisor_ = 12;   // 9600 baud from the 1.8432 MHz clock
    uint8_t ier_ = 0, lcr_ = 0x03, mcr_ = 0, scratch_ = 0;
    bool overrun_ = false;
    bool fifo_on_ = false;
    bool thr_interrupt_ = false;  // "transmitter empty" waits to be identified
    bool irq_level_ = false;
    PortCounter ports_;
};

}  // namespace pcsim
