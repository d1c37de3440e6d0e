// The state machine every ATA device model shares: BSY phases with clock
// deadlines, PIO data blocks, the interrupt request and reset.
#include "devices/ata.h"

namespace pcsim {

using namespace ata;

// The bus pointer is stored before the power-on reset_registers(true) call, so log() and
// behaviour() already reach this bus during that reset.
void AtaDevice::connect(AtaBus* bus) {
    bus_ = bus;
    reset_registers(true);
}

// Messages are prefixed with the device's kind() and silently dropped while no bus is connected.
void AtaDevice::log(const std::string& text) const {
    if (bus_) bus_->log(std::string(kind()) + ": " + text);
}

// Reports only the instruction-count deadline of the current busy phase, and nothing when idle. A
// command phase with busy_ticks may keep BSY set past this deadline until update() also sees
// enough clock ticks.
std::optional<uint64_t> AtaDevice::deadline() const {
    if (!busy_) return std::nullopt;
    return busy_until_;
}

// A busy phase ends only when both the instruction deadline and the tick count from go_busy are
// reached, and never while reset is asserted. The continuation is moved out and cleared before it
// runs, so it can call go_busy and install a new continuation without that being wiped afterwards.
void AtaDevice::update() {
    // A step may start another busy phase that is already due (zero delays).
    while (busy_ && !in_reset_ && clock().instructions() >= busy_until_ &&
           clock().ticks() - busy_tick_start_ >= busy_ticks_) {
        busy_ = false;
        regs_.status &= ~kBsy;
        auto then = std::move(after_busy_);
        after_busy_ = nullptr;
        if (then) then();
    }
}

// Status becomes BSY alone, hiding DRDY, DRQ and ERR for the phase. The tick requirement
// (faults.busy_ticks) applies only to command phases; data-block phases wait on instructions
// alone. The immediate update() means a phase of 0 instructions and 0 ticks runs `then` before
// go_busy returns, e.g. every step under AtaTiming{0,0,0}.
void AtaDevice::go_busy(uint64_t instructions, bool command_phase, std::function<void()> then) {
    busy_ = true;
    regs_.status = kBsy;
    busy_until_ = clock().instructions() + instructions;
    busy_tick_start_ = clock().ticks();
    busy_ticks_ = command_phase ? faults.busy_ticks : 0;
    after_busy_ = std::move(then);
    update();
}

// Drops any pending continuation, transfer and transfer callbacks without touching the status,
// error or interrupt state; fail_command, finish_command and set_reset write the status right
// after calling it.
void AtaDevice::cancel() {
    busy_ = false;
    after_busy_ = nullptr;
    transfer_ = Transfer::none;
    buffer_.clear();
    position_ = 0;
    in_done_ = nullptr;
    out_done_ = nullptr;
}

void AtaDevice::stop_machine(const std::string& reason) {
    if (bus_) bus_->stop_machine(reason);
}

// The host drains `data` through read_data, and `done` runs once the last byte has been read. The
// new status has DRQ set and BSY clear.
void AtaDevice::start_data_in(std::vector<uint8_t> data, std::function<void()> done) {
    transfer_ = Transfer::in;
    buffer_ = std::move(data);
    position_ = 0;
    in_done_ = std::move(done);
    regs_.status = kDrdy | kDsc | kDrq;
}

// Sets up a zero-filled buffer of `length` bytes for write_data to fill; `done` receives the
// filled buffer once the last byte arrives.
void AtaDevice::start_data_out(size_t length, std::function<void(std::vector<uint8_t>&)> done) {
    transfer_ = Transfer::out;
    buffer_.assign(length, 0);
    position_ = 0;
    out_done_ = std::move(done);
    regs_.status = kDrdy | kDsc | kDrq;
}

// The drop fault is checked first, so a dropped interrupt does not use up a pending repeat. The
// repeat fault only marks repeat_irq_; the second interrupt happens when the host acknowledges
// through read_status.
void AtaDevice::raise_irq() {
    if (faults.drop_irqs > 0) {
        faults.drop_irqs--;
        log("interrupt dropped (fault)");
        return;
    }
    if (faults.repeat_irqs > 0) {
        faults.repeat_irqs--;
        repeat_irq_ = true;
    }
    intrq_ = true;
    if (bus_) bus_->device_irq_changed();
}

void AtaDevice::pulse_spurious_irq() {
    if (bus_) bus_->pulse_spurious_irq();
}

// cancel() runs first so an in-flight transfer or pending continuation cannot overwrite the error
// status afterwards. With error_status_41h the status leaves out DSC, giving the 41h form named by
// that switch.
void AtaDevice::fail_command(uint8_t error, bool interrupt) {
    cancel();
    regs_.error = error;
    regs_.status = behaviour().error_status_41h ? (kDrdy | kErr) : (kDrdy | kDsc | kErr);
    if (interrupt) raise_irq();
}

// Without a bus, a function-local static default object is returned, so the reference stays valid
// for the caller.
const AtaBehaviour& AtaDevice::behaviour() const {
    static const AtaBehaviour defaults;
    return bus_ ? bus_->device_behaviour() : defaults;
}

// Same cleanup as fail_command but with DRDY|DSC and no ERR. Callers pass false where the host's
// last data read already ended the command.
void AtaDevice::finish_command(bool interrupt) {
    cancel();
    regs_.status = kDrdy | kDsc;
    if (interrupt) raise_irq();
}

// One-shot: the configured failure is handed out once and cleared, so only the next command that
// asks sees it.
std::optional<AtaFaults::Failure> AtaDevice::take_failure() {
    auto failure = faults.fail_next;
    faults.fail_next.reset();
    return failure;
}

// Offsets 1-6 are the taskfile registers. Any other offset is ignored here; data and commands
// arrive through write_data and write_command.
void AtaDevice::write_register(int offset, uint8_t value) {
    switch (offset) {
    case 1: regs_.features = value; break;
    case 2: regs_.count = value; break;
    case 3: regs_.lba_low = value; break;
    case 4: regs_.lba_mid = value; break;
    case 5: regs_.lba_high = value; break;
    case 6: regs_.device = value; break;
    default: break;
    }
}

// Offset 1 returns the error register, not the features value last written there.
uint8_t AtaDevice::read_register(int offset) const {
    switch (offset) {
    case 1: return regs_.error;
    case 2: return regs_.count;
    case 3: return regs_.lba_low;
    case 4: return regs_.lba_mid;
    case 5: return regs_.lba_high;
    case 6: return regs_.device | 0xA0;  // obsolete bits read as one
    default: return 0;
    }
}

// `acknowledge` separates a Status read, which clears a pending interrupt, from a read that leaves
// it set. With a repeat fault the bus is told of the line falling and then of a new rise, so a
// second interrupt follows.
uint8_t AtaDevice::read_status(bool acknowledge) {
    uint8_t status = regs_.status;
    if (acknowledge && intrq_) {
        intrq_ = false;
        if (bus_) bus_->device_irq_changed();
        if (repeat_irq_) {
            repeat_irq_ = false;
            log("interrupt repeated (fault)");
            intrq_ = true;
            if (bus_) bus_->device_irq_changed();
        }
    }
    return status;
}

// Under command_accepted_during_drq only BSY blocks a command; otherwise BSY or DRQ does. DEVICE
// RESET passes either way, but nothing passes while reset is asserted. Any pending interrupt and
// repeat are cleared before execute(), so the command's own interrupt is the next one the host
// sees.
void AtaDevice::write_command(uint8_t command) {
    uint8_t locked = behaviour().command_accepted_during_drq ? kBsy : (kBsy | kDrq);
    bool engaged = regs_.status & locked;
    if (in_reset_ || (engaged && command != kDeviceReset)) {
        log("command ignored while busy");
        return;
    }
    // Only under command_accepted_during_drq can a command other than DEVICE
    // RESET arrive here with a transfer in progress; the device drops it.
    if (transfer_ != Transfer::none && command != kDeviceReset) {
        log("transfer dropped by a new command");
        cancel();
    }
    intrq_ = false;
    repeat_irq_ = false;
    if (bus_) bus_->device_irq_changed();
    execute(command);
}

// Returns `size` bytes little-endian from the buffer. Past its end it pads with zeros while still
// advancing position_. E.g. a 2-byte read at position 510 of 512 returns buffer_[510] |
// buffer_[511] << 8 and ends the block. The callback is moved out before it runs, so it may start
// the next block.
uint16_t AtaDevice::read_data(int size) {
    if (transfer_ != Transfer::in) return 0;
    uint16_t value = 0;
    for (int i = 0; i < size; ++i) {
        uint8_t byte = position_ < buffer_.size() ? buffer_[position_] : 0;
        value |= uint16_t(byte) << (8 * i);
        position_++;
    }
    if (position_ >= buffer_.size()) {
        transfer_ = Transfer::none;
        regs_.status &= ~kDrq;
        auto done = std::move(in_done_);
        in_done_ = nullptr;
        if (done) done();
    }
    return value;
}

// Bytes are stored low byte first, and bytes beyond the buffer are dropped. The buffer and
// callback are moved out before `done` runs, so it may start another out transfer into buffer_.
void AtaDevice::write_data(uint16_t value, int size) {
    if (transfer_ != Transfer::out) return;
    for (int i = 0; i < size && position_ < buffer_.size(); ++i)
        buffer_[position_++] = uint8_t(value >> (8 * i));
    if (position_ >= buffer_.size()) {
        transfer_ = Transfer::none;
        regs_.status &= ~kDrq;
        auto done = std::move(out_done_);
        out_done_ = nullptr;
        std::vector<uint8_t> data = std::move(buffer_);
        buffer_.clear();
        if (done) done(data);
    }
}

// Repeated assertions or releases are ignored. While reset is asserted the status is BSY and
// update() will not end any phase; on release, reset_registers(false) restores the registers.
void AtaDevice::set_reset(bool asserted) {
    if (asserted) {
        if (in_reset_) return;
        in_reset_ = true;
        cancel();
        regs_.status = kBsy;
        intrq_ = false;
        repeat_irq_ = false;
        if (bus_) bus_->device_irq_changed();
        log("reset asserted");
        return;
    }
    if (!in_reset_) return;
    in_reset_ = false;
    reset_registers(false);
    log("reset done");
}

}  // namespace pcsim
