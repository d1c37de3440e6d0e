// The 16550-style serial port. Bytes leave at once (no baud-rate timing):
// the transmitter is always empty again when the guest looks. A byte is
// taken from the line only when the guest looks at the receiver, so the
// line never loses one to an overrun; only the loopback test can overrun.
#include "devices/uart.h"

#include <cstdio>

namespace pcsim {

void Uart16550::fetch() {
    if (!rx_.empty() || (mcr_ & kMcrLoop) || !host_) return;
    if (auto b = host_->receive()) rx_.push_back(*b);
}

uint8_t Uart16550::modem_status() const {
    // In loopback the outputs come back as inputs: RTS to CTS, DTR to DSR,
    // OUT1 to RI, OUT2 to DCD. Otherwise the line is connected: CTS, DSR
    // and DCD on.
    if (mcr_ & kMcrLoop)
        return uint8_t((mcr_ & 0x02) << 3 | (mcr_ & 0x01) << 5 | (mcr_ & 0x04) << 4 | (mcr_ & 0x08) << 4);
    return 0xB0;
}

// The highest-priority pending source: line status, received data,
// transmitter empty, modem status (never pending: the lines do not change).
uint8_t Uart16550::read_iir() {
    uint8_t fifo = fifo_on_ ? 0xC0 : 0x00;
    if ((ier_ & 0x04) && overrun_) return fifo | 0x06;
    if ((ier_ & 0x01) && !rx_.empty()) return fifo | 0x04;
    if ((ier_ & 0x02) && thr_interrupt_) {
        thr_interrupt_ = false;  // identified: reading IIR clears it
        return fifo | 0x02;
    }
    return fifo | 0x01;
}

void Uart16550::update_irq() {
    bool pending = ((ier_ & 0x04) && overrun_) || ((ier_ & 0x01) && !rx_.empty()) || ((ier_ & 0x02) && thr_interrupt_);
    bool level = pending && (mcr_ & kMcrOut2);
    if (level != irq_level_) {
        irq_level_ = level;
        irqs_.set_irq(irq_line_, level);
    }
}

uint16_t Uart16550::in(uint16_t port, int) {
    ports_.count_read(port);
    uint16_t reg = uint16_t(port - base_);
    uint8_t v = 0xFF;
    switch (reg) {
    case kData:
        if (lcr_ & kLcrDlab) { v = uint8_t(divisor_); break; }
        fetch();
        v = 0;
        if (!rx_.empty()) {
            v = rx_.front();
            rx_.pop_front();
        }
        break;
    case kIer: v = (lcr_ & kLcrDlab) ? uint8_t(divisor_ >> 8) : ier_; break;
    case kIir:
        if (ier_ & 0x01) fetch();
        v = read_iir();
        break;
    case kLcr: v = lcr_; break;
    case kMcr: v = mcr_; break;
    case kLsr:
        fetch();
        v = uint8_t(kLsrThrEmpty | kLsrIdle | (rx_.empty() ? 0 : kLsrDataReady) | (overrun_ ? kLsrOverrun : 0));
        overrun_ = false;  // reading the status clears the error
        break;
    case kMsr: v = modem_status(); break;
    case kScratch: v = scratch_; break;
    }
    update_irq();
    if (trace) {
        char text[48];
        std::snprintf(text, sizeof text, "in %03Xh -> %02X", port, v);
        trace(text);
    }
    return v;
}

void Uart16550::out(uint16_t port, uint16_t value, int) {
    ports_.count_write(port);
    uint16_t reg = uint16_t(port - base_);
    uint8_t v = uint8_t(value);
    if (trace) {
        char text[48];
        std::snprintf(text, sizeof text, "out %03Xh <- %02X", port, v);
        trace(text);
    }
    if (!opened_ && host_) {
        opened_ = true;
        host_->opened();
    }
    switch (reg) {
    case kData:
        if (lcr_ & kLcrDlab) { divisor_ = uint16_t((divisor_ & 0xFF00) | v); break; }
        if (mcr_ & kMcrLoop) {
            if (rx_.size() >= (fifo_on_ ? kFifoBytes : 1)) overrun_ = true;
            else rx_.push_back(v);
        } else if (host_) {
            host_->transmit(v);
        }
        thr_interrupt_ = true;  // sent at once: the holding register is empty again
        break;
    case kIer:
        if (lcr_ & kLcrDlab) { divisor_ = uint16_t((divisor_ & 0x00FF) | v << 8); break; }
        // Enabling the transmitter interrupt while the holding register is
        // empty raises it at once, as on the 16550.
        if ((v & 0x02) && !(ier_ & 0x02)) thr_interrupt_ = true;
        ier_ = uint8_t(v & 0x0F);
        break;
    case kIir:
        // FIFO control: bit 0 enables the FIFOs, bit 1 clears the receiver's.
        fifo_on_ = v & 0x01;
        if (v & 0x02) rx_.clear();
        break;
    case kLcr: lcr_ = v; break;
    case kMcr: mcr_ = uint8_t(v & 0x1F); break;
    case kLsr: break;  // read-only here (a factory test register)
    case kMsr: break;
    case kScratch: scratch_ = v; break;
    }
    update_irq();
}

}  // namespace pcsim
