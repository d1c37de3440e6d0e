// The two cascaded 8259A interrupt controllers of a PC/AT: master at
// 20h/21h (vectors from 08h), slave at A0h/A1h (vectors from 70h) wired to
// the master's input 2.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "devices/port_counter.h"
#include "pcsim/io.h"

namespace pcsim {

class PicPair : public PortDevice, public IrqSink {
public:
    static constexpr int kMaster = 0;
    static constexpr int kSlave = 1;

    // Starts in the state the BIOS leaves: see bios_defaults().
    PicPair();

    // Master vectors 08h-0Fh, slave 70h-77h, both initialised (edge
    // triggered, normal EOI, nothing pending or in service). Master mask B8h
    // (timer, keyboard, cascade and floppy enabled), slave mask 8Eh: IRQ 14
    // enabled, IRQ 15 masked until a driver unmasks it.
    void bios_defaults();

    // PortDevice: 20h, 21h, A0h, A1h.
    bool handles(uint16_t port) const override;
    uint16_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint16_t value, int size) override;

    // IrqSink: lines 0-15; line 2 is the cascade input on an AT, so a device
    // that drives "IRQ 2" is routed to IRQ 9 as the AT bus does.
    void set_irq(int line, bool level) override;

    // The vector the CPU would take now if IF = 1, or nothing.
    std::optional<uint8_t> pending_vector() const;
    // Interrupt acknowledge cycle: moves the winning request to in-service
    // and returns its vector. When the request that made the controller
    // interrupt has gone away in the meantime, the answer is the controller's
    // IR7 vector (0Fh, or 77h through the cascade with master IR2 set in
    // service) with no in-service bit set for it, as the 8259A does.
    uint8_t acknowledge();

    // Inspection and direct set-up for tests and the front end.
    uint8_t irr(int chip) const { return chips_[chip].irr; }
    uint8_t isr(int chip) const { return chips_[chip].isr; }
    uint8_t imr(int chip) const { return chips_[chip].imr; }
    void set_mask(int chip, uint8_t mask);
    uint8_t vector_base(int chip) const { return chips_[chip].vector_base; }

    // When a request disappears (its line falls) after it had made the pair
    // signal the CPU but before the acknowledge, the next acknowledge yields
    // the spurious IR7 vector. On by default; the model cannot see IF, so a
    // front end that prefers never to see spurious vectors can switch it off.
    bool spurious_on_vanished_request = true;

    // A real 8259A forgets an edge request whose line falls before the
    // acknowledge. Some emulated PCs keep it latched instead, so that a
    // request made while masked is delivered on unmask even after the device
    // has lowered its line. Off by default; the front end may switch it on
    // to reproduce such a machine.
    bool keep_requests_after_line_falls = false;

    std::function<void(const std::string&)> trace;
    const PortCounter& port_counts() const { return ports_; }
    PortCounter& port_counts() { return ports_; }

private:
    struct Chip {
        uint8_t irr = 0;
        uint8_t isr = 0;
        uint8_t imr = 0xFF;
        uint8_t lines = 0;  // current input levels
        uint8_t vector_base = 0;
        uint8_t lowest_priority = 7;
        int init_step = 0;  // 0: operational, else the ICW expected next
        bool needs_icw4 = false;
        bool single = false;
        bool auto_eoi = false;
        bool level_triggered = false;
        bool read_isr = false;
        bool poll = false;
        bool special_mask = false;
        bool spurious = false;
    };

    int resolve(const Chip& chip, uint8_t extra_requests) const;
    bool slave_output() const;
    uint8_t ack_chip(Chip& chip, int irq);
    void write_command(Chip& chip, uint8_t value);
    void write_data(Chip& chip, uint8_t value);
    uint8_t poll_read(int chip);
    void log(const std::string& text) const;

    Chip chips_[2];
    PortCounter ports_;
};

}  // namespace pcsim
