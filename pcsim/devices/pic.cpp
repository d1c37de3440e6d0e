// 8259A pair: initialisation words, masks, EOI, IRR/ISR reads, priority
// resolution with in-service blocking and the cascade through master IR2.
#include "devices/pic.h"

#include <cstdio>

namespace pcsim {

namespace {

constexpr int kCascadeInput = 2;

char* hex2(char* out, size_t n, uint8_t v) {
    std::snprintf(out, n, "%02Xh", v);
    return out;
}

}  // namespace

PicPair::PicPair() { bios_defaults(); }

void PicPair::bios_defaults() {
    chips_[kMaster] = Chip{};
    chips_[kSlave] = Chip{};
    chips_[kMaster].vector_base = 0x08;
    chips_[kMaster].imr = 0xB8;
    chips_[kSlave].vector_base = 0x70;
    chips_[kSlave].imr = 0x8E;
}

bool PicPair::handles(uint16_t port) const {
    return port == 0x20 || port == 0x21 || port == 0xA0 || port == 0xA1;
}

void PicPair::log(const std::string& text) const {
    if (trace) trace(text);
}

void PicPair::set_mask(int chip, uint8_t mask) {
    chips_[chip].imr = mask;
}

// Priority 0 is the highest; rotation moves the lowest-priority input.
static int priority_of(int irq, uint8_t lowest) { return (irq - lowest - 1) & 7; }

int PicPair::resolve(const Chip& chip, uint8_t extra_requests) const {
    uint8_t requests = (chip.irr | extra_requests) & ~chip.imr;
    if (!requests) return -1;
    int best = -1;
    for (int p = 0; p < 8 && best < 0; ++p) {
        int irq = (chip.lowest_priority + 1 + p) & 7;
        if (requests & (1 << irq)) best = irq;
    }
    // An input in service blocks itself and everything of lower priority;
    // in special mask mode only the in-service input itself is blocked.
    if (chip.special_mask) return (chip.isr & (1 << best)) ? -1 : best;
    for (int irq = 0; irq < 8; ++irq) {
        if ((chip.isr & (1 << irq)) &&
            priority_of(irq, chip.lowest_priority) <= priority_of(best, chip.lowest_priority))
            return -1;
    }
    return best;
}

bool PicPair::slave_output() const {
    return resolve(chips_[kSlave], 0) >= 0 || chips_[kSlave].spurious;
}

std::optional<uint8_t> PicPair::pending_vector() const {
    const Chip& master = chips_[kMaster];
    const Chip& slave = chips_[kSlave];
    int m = resolve(master, slave_output() ? (1 << kCascadeInput) : 0);
    if (m < 0) {
        if (master.spurious) return uint8_t(master.vector_base + 7);
        return std::nullopt;
    }
    if (m == kCascadeInput && !(master.irr & (1 << kCascadeInput))) {
        int s = resolve(slave, 0);
        return uint8_t(slave.vector_base + (s < 0 ? 7 : s));
    }
    return uint8_t(master.vector_base + m);
}

uint8_t PicPair::ack_chip(Chip& chip, int irq) {
    uint8_t bit = uint8_t(1 << irq);
    if (!chip.level_triggered) chip.irr &= ~bit;
    if (!chip.auto_eoi) chip.isr |= bit;
    chip.spurious = false;
    return uint8_t(chip.vector_base + irq);
}

uint8_t PicPair::acknowledge() {
    Chip& master = chips_[kMaster];
    Chip& slave = chips_[kSlave];
    int m = resolve(master, slave_output() ? (1 << kCascadeInput) : 0);
    char b[8];
    if (m < 0) {
        master.spurious = false;
        log(std::string("pic: spurious ack, vector ") + hex2(b, sizeof b, master.vector_base + 7));
        return uint8_t(master.vector_base + 7);
    }
    if (m != kCascadeInput || (master.irr & (1 << kCascadeInput))) {
        uint8_t v = ack_chip(master, m);
        log(std::string("pic: ack IRQ ") + std::to_string(m) + " vector " + hex2(b, sizeof b, v));
        return v;
    }
    // Cascade: the master puts IR2 in service, the slave supplies the vector.
    ack_chip(master, kCascadeInput);
    int s = resolve(slave, 0);
    if (s < 0) {
        slave.spurious = false;
        log(std::string("pic: spurious ack on slave, vector ") +
            hex2(b, sizeof b, slave.vector_base + 7));
        return uint8_t(slave.vector_base + 7);
    }
    uint8_t v = ack_chip(slave, s);
    log(std::string("pic: ack IRQ ") + std::to_string(8 + s) + " vector " + hex2(b, sizeof b, v));
    return v;
}

void PicPair::set_irq(int line, bool level) {
    if (line == kCascadeInput) line = 9;
    if (line < 0 || line > 15) return;
    Chip& chip = chips_[line / 8];
    uint8_t bit = uint8_t(1 << (line % 8));
    bool was = chip.lines & bit;
    if (was == level) return;
    if (level) {
        chip.lines |= bit;
        chip.irr |= bit;
        log("pic: IRQ " + std::to_string(line) + " raised");
        return;
    }
    // The request follows the input until it is acknowledged: a request
    // whose line falls first is gone. If it was the one the pair was
    // signalling, the CPU is already committed to an acknowledge cycle.
    if (keep_requests_after_line_falls && !chip.level_triggered) {
        chip.lines &= ~bit;
        log("pic: IRQ " + std::to_string(line) + " lowered, request kept");
        return;
    }
    auto before = pending_vector();
    chip.lines &= ~bit;
    chip.irr &= ~bit;
    log("pic: IRQ " + std::to_string(line) + " lowered");
    uint8_t vector = uint8_t(chip.vector_base + line % 8);
    if (spurious_on_vanished_request && before == vector && !pending_vector()) {
        chip.spurious = true;
        log("pic: IRQ " + std::to_string(line) + " vanished before acknowledge");
    }
}

void PicPair::write_command(Chip& chip, uint8_t value) {
    if (value & 0x10) {  // ICW1
        // Initialisation forgets requests, service and mask; the inputs keep
        // their levels but need a fresh rising edge to request again.
        Chip fresh;
        fresh.vector_base = chip.vector_base;
        fresh.lines = chip.lines;
        chip = fresh;
        chip.imr = 0;
        chip.needs_icw4 = value & 0x01;
        chip.single = value & 0x02;
        chip.level_triggered = value & 0x08;
        chip.init_step = 2;
        return;
    }
    if (value & 0x08) {  // OCW3
        if (value & 0x04) chip.poll = true;
        if (value & 0x02) chip.read_isr = value & 0x01;
        if (value & 0x40) chip.special_mask = value & 0x20;
        return;
    }
    // OCW2: bits 7-5 say what; bits 2-0 name the input for specific forms.
    int irq = value & 7;
    switch (value >> 5) {
    case 1:  // non-specific EOI
    case 5: {  // non-specific EOI with rotation
        int winner = -1;
        for (int p = 0; p < 8 && winner < 0; ++p) {
            int i = (chip.lowest_priority + 1 + p) & 7;
            if (chip.isr & (1 << i)) winner = i;
        }
        if (winner >= 0) {
            chip.isr &= ~(1 << winner);
            if (value >> 5 == 5) chip.lowest_priority = uint8_t(winner);
        }
        break;
    }
    case 3:  // specific EOI
        chip.isr &= ~(1 << irq);
        break;
    case 7:  // specific EOI with rotation
        chip.isr &= ~(1 << irq);
        chip.lowest_priority = uint8_t(irq);
        break;
    case 6:  // set priority
        chip.lowest_priority = uint8_t(irq);
        break;
    default:  // rotation in automatic EOI mode and no-ops are not modelled
        break;
    }
}

void PicPair::write_data(Chip& chip, uint8_t value) {
    switch (chip.init_step) {
    case 2:
        chip.vector_base = value & 0xF8;
        chip.init_step = chip.single ? (chip.needs_icw4 ? 4 : 0) : 3;
        return;
    case 3:
        chip.init_step = chip.needs_icw4 ? 4 : 0;
        return;
    case 4:
        chip.auto_eoi = value & 0x02;
        chip.init_step = 0;
        return;
    default:
        chip.imr = value;
        return;
    }
}

// Poll mode: the read acknowledges the highest request of that chip.
uint8_t PicPair::poll_read(int index) {
    Chip& chip = chips_[index];
    chip.poll = false;
    int irq = resolve(chip, index == kMaster && slave_output() ? (1 << kCascadeInput) : 0);
    if (irq < 0) return 0;
    if (index == kMaster && irq == kCascadeInput && !(chip.irr & (1 << kCascadeInput)))
        chip.isr |= 1 << kCascadeInput;
    else
        ack_chip(chip, irq);
    return uint8_t(0x80 | irq);
}

uint16_t PicPair::in(uint16_t port, int size) {
    (void)size;
    ports_.count_read(port);
    int index = port >= 0xA0 ? kSlave : kMaster;
    Chip& chip = chips_[index];
    uint8_t value;
    if (port & 1) {
        value = chip.imr;
    } else if (chip.poll) {
        value = poll_read(index);
    } else {
        value = chip.read_isr ? chip.isr : chip.irr;
    }
    char b[8];
    log("pic: in " + std::string(hex2(b, sizeof b, uint8_t(port))) + " = " + hex2(b, sizeof b, value));
    return value;
}

void PicPair::out(uint16_t port, uint16_t value, int size) {
    (void)size;
    ports_.count_write(port);
    char b[8], c[8];
    log("pic: out " + std::string(hex2(b, sizeof b, uint8_t(port))) + ", " +
        hex2(c, sizeof c, uint8_t(value)));
    Chip& chip = chips_[port >= 0xA0 ? kSlave : kMaster];
    if (port & 1)
        write_data(chip, uint8_t(value));
    else
        write_command(chip, uint8_t(value));
}

}  // namespace pcsim
