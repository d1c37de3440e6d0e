// An ATA channel: port decoding, device selection, the shared interrupt
// line, the control block (nIEN, SRST) and the answers of absent devices.
#include "devices/ata.h"

#include <cstdio>

namespace pcsim {

using namespace ata;

AtaChannel::AtaChannel(int index, IrqSink& irq, const Clock& clock)
    : index_(index),
      irq_(irq),
      clock_(clock),
      command_base_(index == 0 ? 0x1F0 : 0x170),
      control_port_(index == 0 ? 0x3F6 : 0x376),
      irq_line_(index == 0 ? 14 : 15) {}

AtaChannel::~AtaChannel() = default;

void AtaChannel::attach(int position, std::unique_ptr<AtaDevice> device) {
    devices_[position] = std::move(device);
    if (devices_[position]) devices_[position]->connect(this);
    device_irq_changed();
}

bool AtaChannel::handles(uint16_t port) const {
    return (port >= command_base_ && port <= command_base_ + 7) || port == control_port_;
}

void AtaChannel::log(const std::string& text) const {
    if (trace) trace("ata" + std::to_string(index_) + ": " + text);
}

void AtaChannel::update() {
    for (auto& device : devices_)
        if (device) device->update();
}

std::optional<uint64_t> AtaChannel::next_deadline() const {
    std::optional<uint64_t> earliest;
    for (auto& device : devices_) {
        if (!device) continue;
        auto d = device->deadline();
        if (d && (!earliest || *d < *earliest)) earliest = d;
    }
    return earliest;
}

// INTRQ is driven by the selected device only, and not at all under nIEN.
void AtaChannel::device_irq_changed() {
    AtaDevice* device = selected();
    bool pending = device ? device->interrupt_pending() : phantom_irq_;
    bool level = pending && !(control_ & kNien);
    if (level == line_) return;
    line_ = level;
    irq_.set_irq(irq_line_, level);
}

void AtaChannel::stop_machine(const std::string& reason) {
    log("machine stop: " + reason);
    if (!stop_request_) stop_request_ = reason;
}

void AtaChannel::pulse_spurious_irq() {
    if (line_) return;  // no edge to make while the line is high
    log("spurious interrupt pulse");
    irq_.set_irq(irq_line_, true);
    irq_.set_irq(irq_line_, false);
}

uint8_t AtaChannel::read_register(int offset, bool& acknowledged) {
    acknowledged = false;
    AtaDevice* device = selected();
    if (!device && phantom_irq_ && offset == 7) {
        phantom_irq_ = false;
        device_irq_changed();
    }
    if (empty()) return 0;
    if (!device && selected_ == 1) {
        if (!behaviour.absent_slave_mirrors_master || !devices_[0]) return 0;
        // The master answers for its absent slave, but the device register
        // shows what was written.
        if (offset == 6) return phantom_.device | 0xA0;
        return offset == 7 ? devices_[0]->registers().status : devices_[0]->read_register(offset);
    }
    if (!device) {
        switch (offset) {
        case 1: return phantom_.error;
        case 2: return phantom_.count;
        case 3: return phantom_.lba_low;
        case 4: return phantom_.lba_mid;
        case 5: return phantom_.lba_high;
        case 6: return phantom_.device | 0xA0;
        case 7: return phantom_.status;
        default: return 0;
        }
    }
    if (offset == 7) {
        acknowledged = true;
        return device->read_status(true);
    }
    return device->read_register(offset);
}

void AtaChannel::write_register(int offset, uint8_t value) {
    AtaDevice* device = selected();
    uint8_t locked = behaviour.command_accepted_during_drq ? kBsy : (kBsy | kDrq);
    if (device && (device->registers().status & locked)) {
        log("register write ignored while busy");
        return;
    }
    for (auto& d : devices_)
        if (d) d->write_register(offset, value);
    switch (offset) {
    case 1: phantom_.features = value; break;
    case 2: phantom_.count = value; break;
    case 3: phantom_.lba_low = value; break;
    case 4: phantom_.lba_mid = value; break;
    case 5: phantom_.lba_high = value; break;
    case 6:
        phantom_.device = value;
        selected_ = (value >> 4) & 1;
        device_irq_changed();
        break;
    default: break;
    }
}

void AtaChannel::write_control(uint8_t value) {
    bool was_reset = control_ & kSrst;
    control_ = value;
    if ((value & kSrst) && !was_reset) {
        log("software reset");
        for (auto& d : devices_)
            if (d) d->set_reset(true);
    } else if (!(value & kSrst) && was_reset) {
        for (auto& d : devices_)
            if (d) d->set_reset(false);
        selected_ = 0;
        phantom_ = AtaTaskFile{};
    }
    device_irq_changed();
}

uint16_t AtaChannel::in(uint16_t port, int size) {
    ports_.count_read(port);
    update();
    uint16_t value = 0;
    bool acknowledged = false;
    if (port == control_port_) {
        AtaDevice* device = selected();
        if (device)
            value = device->read_status(false);
        else if (!empty() && selected_ == 0)
            value = phantom_.status;
        else if (selected_ == 1 && behaviour.absent_slave_mirrors_master && devices_[0])
            value = devices_[0]->registers().status;
    } else if (port == command_base_) {
        if (AtaDevice* device = selected()) value = device->read_data(size == 2 ? 2 : 1);
    } else {
        value = read_register(port - command_base_, acknowledged);
    }
    bool status_read = port == control_port_ || port == command_base_ + 7;
    if (status_read && behaviour.status_index_every_tenth_read && !empty() && ++status_reads_ % 10 == 0)
        value |= 0x02;
    if (trace && port != command_base_) {
        char text[40];
        std::snprintf(text, sizeof text, "in %03Xh = %02Xh", port, value);
        log(text);
    }
    return value;
}

void AtaChannel::out(uint16_t port, uint16_t value, int size) {
    ports_.count_write(port);
    update();
    if (trace && port != command_base_) {
        char text[40];
        std::snprintf(text, sizeof text, "out %03Xh, %02Xh", port, value & 0xFF);
        log(text);
    }
    if (port == control_port_) {
        write_control(uint8_t(value));
        return;
    }
    int offset = port - command_base_;
    AtaDevice* device = selected();
    if (offset == 0) {
        if (device) device->write_data(value, size == 2 ? 2 : 1);
        return;
    }
    if (offset == 7) {
        if (device) {
            device->write_command(uint8_t(value));
        } else if (!empty() && selected_ == 0) {
            // A slave answering for its absent master rejects every command.
            phantom_.status = kDrdy | kErr;
            phantom_.error = kAbrt;
        }
        // Some controllers interrupt even when no device took the command.
        if (!device && (empty() || selected_ == 0) && behaviour.interrupt_for_absent_device) {
            phantom_irq_ = false;
            device_irq_changed();
            phantom_irq_ = true;
        }
        device_irq_changed();
        return;
    }
    write_register(offset, uint8_t(value));
}

}  // namespace pcsim
