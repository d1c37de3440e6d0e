// An ATA channel (the command block at 1F0h/170h plus the control block at
// 3F6h/376h) with its master and slave device, and the machinery shared by
// every device model: the taskfile, the BSY/DRQ state machine, PIO data
// blocks, the interrupt request and the fault-injection knobs.
//
// Timing is lazy and deterministic: a device that is busy records a
// deadline in emulated instructions (and, under fault injection, BIOS
// ticks); its state advances when a port of the channel is accessed or when
// the core calls update(). No host threads are involved.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devices/port_counter.h"
#include "pcsim/io.h"

namespace pcsim {

namespace ata {
// Status register bits.
constexpr uint8_t kBsy = 0x80;
constexpr uint8_t kDrdy = 0x40;
constexpr uint8_t kDf = 0x20;
constexpr uint8_t kDsc = 0x10;
constexpr uint8_t kDrq = 0x08;
constexpr uint8_t kErr = 0x01;
// Error register bits.
constexpr uint8_t kAbrt = 0x04;
constexpr uint8_t kIdnf = 0x10;
// Device control bits.
constexpr uint8_t kNien = 0x02;
constexpr uint8_t kSrst = 0x04;
// Commands.
constexpr uint8_t kDeviceReset = 0x08;
constexpr uint8_t kReadSectors = 0x20;
constexpr uint8_t kReadSectorsNoRetry = 0x21;
constexpr uint8_t kWriteSectors = 0x30;
constexpr uint8_t kWriteSectorsNoRetry = 0x31;
constexpr uint8_t kExecuteDiagnostic = 0x90;
constexpr uint8_t kInitDeviceParams = 0x91;
constexpr uint8_t kPacket = 0xA0;
constexpr uint8_t kIdentifyPacket = 0xA1;
constexpr uint8_t kIdentify = 0xEC;
constexpr uint8_t kSetFeatures = 0xEF;
}  // namespace ata

// Register file of one device as the host sees it.
struct AtaTaskFile {
    uint8_t error = 0;
    uint8_t features = 0;
    uint8_t count = 0;  // sector count / interrupt reason
    uint8_t lba_low = 0;
    uint8_t lba_mid = 0;  // byte count low for packet devices
    uint8_t lba_high = 0;  // byte count high for packet devices
    uint8_t device = 0;
    uint8_t status = 0;
};

// How long a device stays busy, in emulated instructions.
struct AtaTiming {
    // From an accepted command (for PACKET: from the last packet byte) to
    // its first data block or its completion.
    uint64_t command_instructions = 200;
    // From PACKET (A0h) to the request for the packet bytes.
    uint64_t packet_request_instructions = 20;
    // Between two data blocks, while the next sector loads.
    uint64_t block_instructions = 100;
};

// Misbehaviour on request. Counters are consumed as they take effect.
struct AtaFaults {
    // After every accepted command (for PACKET: after the packet bytes) the
    // device stays BSY until at least this many BIOS ticks have passed.
    uint32_t busy_ticks = 0;
    // The next N interrupts (data block or completion) are not raised.
    int drop_irqs = 0;
    // The next N interrupts are raised a second time right after a Status
    // read has lowered them, so the controller sees two edges.
    int repeat_irqs = 0;
    // Once the next packet has been received, pulse the channel's line
    // without any device cause (a spurious interrupt).
    int spurious_irqs_after_packet = 0;
    // The next N data blocks report wrong_byte_count in LBA mid/high instead
    // of their real size (the size actually transferred does not change).
    int wrong_byte_count_blocks = 0;
    uint16_t wrong_byte_count = 0;
    // The next N data commands end (status 50h, completion interrupt) where
    // their first data block was due, with DRQ never set.
    int end_without_data = 0;
    // Every data command of a packet device hands its data out in DRQ phases
    // of these sizes in turn (starting again at the first size for each
    // command, repeated as needed, each phase cut to the byte-count limit and
    // to what is left), so that one block arrives in several phases of
    // different sizes, as a device whose buffer is smaller than a block does.
    // Empty: phases as large as the limit allows.
    std::vector<uint16_t> phase_sizes;
    // The disc of a CD-ROM counts as changed when the N-th packet from now
    // arrives: that command gets NOT READY, the next UNIT ATTENTION.
    int medium_change_at_packet = 0;
    // Fail the next command. error = 0 means: sense_key << 4 for a packet
    // device, ABRT for a disk. after_blocks data blocks are delivered first;
    // when that is every block of a packet command, the error comes after
    // the final DRQ phase (status 51h instead of the completion).
    struct Failure {
        uint8_t error = 0;
        uint8_t sense_key = 0;
        uint8_t asc = 0;
        uint8_t ascq = 0;
        uint32_t after_blocks = 0;
    };
    std::optional<Failure> fail_next;
};

// Behaviours in which ATA/ATAPI implementations differ; a driver must work
// with each. The defaults are this model's own; each switch gives another
// behaviour, as measured on two other emulated PCs. Set per channel.
struct AtaBehaviour {
    // A byte-count limit of 0 on a data command aborts it with interrupt
    // reason 1 (not 3) and raises no interrupt.
    bool zero_limit_aborts_silently = false;
    // An absent slave beside a master mirrors the master's registers (the
    // device register reads back what was written) instead of reading 00h.
    bool absent_slave_mirrors_master = false;
    // A command written to an empty channel or to an absent master raises
    // the channel's interrupt.
    bool interrupt_for_absent_device = false;
    // Errors show status 41h (not 51h), and ILLEGAL REQUEST gives the error
    // register 50h (not 54h: no ABRT bit).
    bool error_status_41h = false;
    // ILLEGAL REQUEST gives the error register 50h (no ABRT bit) while the
    // status stays 51h.
    bool illegal_request_error_50h = false;
    // REQUEST SENSE byte 0 has the valid bit set: F0h instead of 70h.
    bool sense_valid_bit = false;
    // Bit 1 of Status and Alternate Status (the obsolete index bit) reads as
    // one on every tenth read of either register of the channel (58h reads
    // 5Ah), so a driver that compares whole status values goes wrong.
    bool status_index_every_tenth_read = false;
    // A command or a register write while DRQ is set is taken: the transfer
    // in progress is dropped and the new command runs (BSY still locks the
    // registers).
    bool command_accepted_during_drq = false;
    // A READ that runs past the last block sends the blocks that exist and
    // completes without error; one that starts past it still fails.
    bool read_past_end_sends_what_exists = false;
    // A byte-count limit of 0 on a data command is refused outright: the
    // device stops the whole machine (AtaChannel::stop_request), as that
    // emulator does. Takes precedence over zero_limit_aborts_silently.
    bool zero_limit_stops_machine = false;
};

// What a device needs from the channel it is attached to.
class AtaBus {
public:
    virtual ~AtaBus() = default;
    virtual const Clock& clock() const = 0;
    virtual void device_irq_changed() = 0;
    virtual void pulse_spurious_irq() = 0;
    virtual void log(const std::string& text) const = 0;
    virtual const AtaBehaviour& device_behaviour() const = 0;
    // The device cannot go on: the machine must stop, for this reason.
    virtual void stop_machine(const std::string& reason) = 0;
};

class AtaDevice {
public:
    virtual ~AtaDevice() = default;

    AtaTiming timing;
    AtaFaults faults;

    const AtaTaskFile& registers() const { return regs_; }
    bool interrupt_pending() const { return intrq_; }
    virtual const char* kind() const = 0;

    // Host side, used by AtaChannel.
    void connect(AtaBus* bus);
    void update();
    void write_register(int offset, uint8_t value);  // offsets 1-6
    uint8_t read_register(int offset) const;  // offsets 1-6
    uint8_t read_status(bool acknowledge);
    void write_command(uint8_t command);
    uint16_t read_data(int size);
    void write_data(uint16_t value, int size);
    void set_reset(bool asserted);
    // Instruction count at which the device's busy phase ends, if busy.
    std::optional<uint64_t> deadline() const;
    // How often a medium was taken out or put in (removable media).
    uint64_t medium_changes() const { return medium_changes_; }

protected:
    // Runs a command that the device accepted (not BSY/DRQ, or DEVICE RESET).
    virtual void execute(uint8_t command) = 0;
    // Register contents after a reset: the device's signature. At power-on
    // the device is as the BIOS left it after identifying it.
    virtual void reset_registers(bool power_on) = 0;

    const Clock& clock() const { return bus_->clock(); }
    void log(const std::string& text) const;
    uint64_t medium_changes_ = 0;

    // BSY for `instructions` (plus the busy_ticks fault when
    // `command_phase`), then `then` runs.
    void go_busy(uint64_t instructions, bool command_phase, std::function<void()> then);
    // Offers `data` as one PIO data-in block (DRQ set); `done` runs after
    // the host has read all of it.
    void start_data_in(std::vector<uint8_t> data, std::function<void()> done);
    // Asks the host for `length` bytes (DRQ set); `done` gets them.
    void start_data_out(size_t length, std::function<void(std::vector<uint8_t>&)> done);
    void raise_irq();
    // Pulses the channel's line with no device cause.
    void pulse_spurious_irq();
    // Status 51h (41h under error_status_41h), the given error, interrupt
    // unless told otherwise.
    void fail_command(uint8_t error, bool interrupt = true);
    const AtaBehaviour& behaviour() const;
    // Status 50h, interrupt if asked.
    void finish_command(bool interrupt);
    // Clears every transfer and pending action (reset, new command).
    void cancel();
    // Asks for the machine to stop (a device that refuses to go on).
    void stop_machine(const std::string& reason);
    // Takes the next-command failure if one is armed.
    std::optional<AtaFaults::Failure> take_failure();

    AtaTaskFile regs_;

private:
    AtaBus* bus_ = nullptr;
    bool intrq_ = false;
    bool repeat_irq_ = false;
    bool in_reset_ = false;

    bool busy_ = false;
    uint64_t busy_until_ = 0;
    uint32_t busy_tick_start_ = 0;
    uint32_t busy_ticks_ = 0;
    std::function<void()> after_busy_;

    enum class Transfer { none, in, out };
    Transfer transfer_ = Transfer::none;
    std::vector<uint8_t> buffer_;
    size_t position_ = 0;
    std::function<void()> in_done_;
    std::function<void(std::vector<uint8_t>&)> out_done_;
};

// One ATA channel. `index` 0 is the primary (1F0h-1F7h, 3F6h, IRQ 14),
// 1 the secondary (170h-177h, 376h, IRQ 15).
class AtaChannel : public PortDevice, private AtaBus {
public:
    AtaChannel(int index, IrqSink& irq, const Clock& clock);
    ~AtaChannel() override;

    // position 0 = master, 1 = slave; nullptr leaves the place empty.
    void attach(int position, std::unique_ptr<AtaDevice> device);
    AtaDevice* device(int position) const { return devices_[position].get(); }
    template <class T>
    T* device_as(int position) const { return dynamic_cast<T*>(device(position)); }

    int index() const { return index_; }
    uint16_t command_base() const { return command_base_; }
    uint16_t control_port() const { return control_port_; }
    int irq_line() const { return irq_line_; }
    bool irq_level() const { return line_; }

    bool handles(uint16_t port) const override;
    uint16_t in(uint16_t port, int size) override;
    void out(uint16_t port, uint16_t value, int size) override;

    // Brings the devices up to the clock: due data blocks appear and their
    // interrupts are raised. The core calls this between instructions,
    // at least whenever the clock passes next_deadline(), so that an
    // interrupt is raised on time even while the program polls memory.
    void update();
    // Earliest instruction count at which a device has something to do, if
    // any (tick-based fault delays are not included).
    std::optional<uint64_t> next_deadline() const;

    // Pulses the interrupt line once, without any device cause.
    void pulse_spurious_irq() override;

    // Behaviours of this channel and its devices (see AtaBehaviour).
    AtaBehaviour behaviour;

    // Set when a device refused to go on (zero_limit_stops_machine): the
    // core stops the run with this reason at the next instruction boundary.
    const std::optional<std::string>& stop_request() const { return stop_request_; }
    void clear_stop_request() { stop_request_.reset(); }

    std::function<void(const std::string&)> trace;
    const PortCounter& port_counts() const { return ports_; }
    PortCounter& port_counts() { return ports_; }

private:
    const Clock& clock() const override { return clock_; }
    void device_irq_changed() override;
    void log(const std::string& text) const override;
    const AtaBehaviour& device_behaviour() const override { return behaviour; }
    void stop_machine(const std::string& reason) override;

    AtaDevice* selected() const { return devices_[selected_].get(); }
    bool empty() const { return !devices_[0] && !devices_[1]; }
    uint8_t read_register(int offset, bool& counted_as_status);
    void write_register(int offset, uint8_t value);
    void write_control(uint8_t value);

    int index_;
    IrqSink& irq_;
    const Clock& clock_;
    uint16_t command_base_;
    uint16_t control_port_;
    int irq_line_;
    std::array<std::unique_ptr<AtaDevice>, 2> devices_;
    int selected_ = 0;
    uint8_t control_ = 0;
    bool line_ = false;
    // Registers of an absent master that has a slave beside it: the slave
    // answers for it with the values the host wrote, status 00h until a
    // command, then 41h with ABRT.
    AtaTaskFile phantom_;
    // Interrupt raised for a command nobody received (interrupt_for_absent_device);
    // lowered by reading Status or by the next command.
    bool phantom_irq_ = false;
    // Reads of Status and Alternate Status (status_index_every_tenth_read).
    uint64_t status_reads_ = 0;
    std::optional<std::string> stop_request_;
    PortCounter ports_;
};

}  // namespace pcsim
