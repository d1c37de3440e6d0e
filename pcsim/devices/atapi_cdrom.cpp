// ATAPI CD-ROM: the ATA commands a packet device accepts, the PACKET
// protocol with its byte-count-limited data blocks, and the packet
// commands a data CD drive needs, with sense data for every failure.
#include "devices/atapi_cdrom.h"

#include <algorithm>

#include "devices/identify.h"

namespace pcsim {

using namespace ata;
using namespace atapi;

namespace {

// Packet command flags.
constexpr unsigned kNeedsMedium = 1;  // NOT READY without a disc
// Commands with neither flag, START STOP UNIT and PREVENT ALLOW MEDIUM REMOVAL, run without a disc
// but still receive a pending disc-change report.
constexpr unsigned kAllowsAttention = 2;  // runs despite a pending medium change

// Writes most significant byte first, so 2048 (800h) becomes 00 00 08 00; `out` must already hold
// at least at + 4 bytes.
void put_be32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
    out[at] = uint8_t(value >> 24);
    out[at + 1] = uint8_t(value >> 16);
    out[at + 2] = uint8_t(value >> 8);
    out[at + 3] = uint8_t(value);
}

// Reads a big-endian packet field, such as the READ(10) LBA in bytes 2 to 5.
uint32_t be32(const uint8_t* p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// Pads with spaces to `width` and cuts longer text, with no terminator; "PCSIM" in 8 bytes becomes
// "PCSIM" plus three spaces.
void put_text(std::vector<uint8_t>& out, size_t at, size_t width, std::string_view text) {
    for (size_t i = 0; i < width; ++i) out[at + i] = i < text.size() ? uint8_t(text[i]) : ' ';
}

}  // namespace

struct AtapiCdrom::PacketCommand {
    uint8_t opcode;
    const char* name;
    unsigned flags;
    void (AtapiCdrom::*run)();
};

// A linear search of the eight-entry table; an unknown opcode gives nullptr, which run_packet
// reports as ILLEGAL REQUEST, invalid opcode.
const AtapiCdrom::PacketCommand* AtapiCdrom::find_packet_command(uint8_t opcode) {
    static const PacketCommand table[] = {
        {kTestUnitReady, "TEST UNIT READY", kNeedsMedium, &AtapiCdrom::cmd_test_unit_ready},
        {kRequestSense, "REQUEST SENSE", kAllowsAttention, &AtapiCdrom::cmd_request_sense},
        {kInquiry, "INQUIRY", kAllowsAttention, &AtapiCdrom::cmd_inquiry},
        {kStartStopUnit, "START STOP UNIT", 0, &AtapiCdrom::cmd_start_stop},
        {kPreventAllow, "PREVENT ALLOW MEDIUM REMOVAL", 0, &AtapiCdrom::cmd_prevent_allow},
        {kReadCapacity, "READ CAPACITY", kNeedsMedium, &AtapiCdrom::cmd_read_capacity},
        {kRead10, "READ(10)", kNeedsMedium, &AtapiCdrom::cmd_read10},
        {kRead12, "READ(12)", kNeedsMedium, &AtapiCdrom::cmd_read12},
    };
    for (const auto& command : table)
        if (command.opcode == opcode) return &command;
    return nullptr;
}

AtapiCdrom::AtapiCdrom(const std::string& iso_path) {
    // If the image cannot be opened, the drive starts empty with no path, and no disc-change
    // report is pending since change_state_ stays 0.
    if (!iso_path.empty()) {
        image_ = std::make_unique<ImageFile>(iso_path, false);
        if (image_->is_open())
            loaded_path_ = iso_path;
        else
            image_.reset();
    }
}

AtapiCdrom::~AtapiCdrom() = default;

// Opening the tray keeps image_, so closing it brings the same disc back.
bool AtapiCdrom::has_medium() const { return image_ && !tray_open_; }

uint32_t AtapiCdrom::block_count() const {
    // Integer division drops a trailing partial block: a 5000-byte image has 2 blocks.
    return has_medium() ? uint32_t(image_->size() / kBlockSize) : 0;
}

void AtapiCdrom::eject() {
    ++medium_changes_;
    image_.reset();
    // Clearing change_state_ drops any pending change report, and loaded_path_ is kept for
    // image_path().
    change_state_ = 0;
    log("disc removed");
}

bool AtapiCdrom::insert(const std::string& iso_path) {
    ++medium_changes_;
    image_ = std::make_unique<ImageFile>(iso_path, false);
    // The tray counts as closed even if opening fails; on failure loaded_path_ keeps the previous
    // image's path.
    tray_open_ = false;
    if (!image_->is_open()) {
        image_.reset();
        return false;
    }
    loaded_path_ = iso_path;
    // The next command without kAllowsAttention gets NOT READY, and the one after gets UNIT
    // ATTENTION.
    change_state_ = 1;
    log("disc inserted: " + iso_path);
    return true;
}

void AtapiCdrom::reset_registers(bool power_on) {
    // Signature values left after reset or diagnostics; a PACKET-capable host checks the 14h/EBh
    // pair.
    regs_.error = 0x01;  // diagnostics passed
    regs_.count = 0x01;
    regs_.lba_low = 0x01;
    regs_.lba_mid = 0x14;  // packet device signature
    regs_.lba_high = 0xEB;
    regs_.device = 0;
    // A packet device leaves DRDY clear after a reset; the BIOS has issued
    // IDENTIFY PACKET DEVICE before any program runs, which sets it.
    regs_.status = power_on ? (kDrdy | kDsc) : 0;
}

// --- ATA commands ---------------------------------------------------------

void AtapiCdrom::execute(uint8_t command) {
    // DEVICE RESET is handled at once, with no busy period and no interrupt, and ends any command
    // in progress.
    if (command == kDeviceReset) {
        log("DEVICE RESET");
        cancel();
        reset_registers(false);
        return;
    }
    if (command == kPacket) {
        // Overlap (bit 1) and DMA (bit 0) are not offered by this drive.
        if (regs_.features & 0x03) {
            regs_.count = kReasonStatus;
            go_busy(timing.command_instructions, false, [this] { fail_command(kAbrt); });
            return;
        }
        // The host's per-block byte limit, low byte in LBA mid and high byte in LBA high: mid 00h
        // and high 08h give 0800h = 2048 bytes.
        byte_count_limit_ = uint16_t(regs_.lba_mid | regs_.lba_high << 8);
        go_busy(timing.packet_request_instructions, false, [this] {
            regs_.count = kReasonCommand;
            start_data_out(packet_.size(), [this](std::vector<uint8_t>& p) { receive_packet(p); });
        });
        return;
    }
    // An armed failure is taken here only for ordinary ATA commands; PACKET takes its failures in
    // run_packet once the packet arrives, and a zero error code becomes ABRT.
    if (auto failure = take_failure()) {
        uint8_t error = failure->error ? failure->error : kAbrt;
        go_busy(timing.command_instructions, true, [this, error] { fail_command(error); });
        return;
    }
    switch (command) {
    case kIdentifyPacket:
        go_busy(timing.command_instructions, true, [this] { identify_packet_device(); });
        return;
    // IDENTIFY DEVICE and the sector reads are refused with the packet signature in place.
    case kIdentify:
    case kReadSectors:
    case kReadSectorsNoRetry:
        go_busy(timing.command_instructions, true, [this] { abort_with_signature(); });
        return;
    case kExecuteDiagnostic:
        // Diagnostics report through the same signature registers as a reset, with status left at
        // 0.
        go_busy(timing.command_instructions, true, [this] {
            reset_registers(false);
            raise_irq();
        });
        return;
    // Every SET FEATURES subcommand is accepted and has no effect.
    case kSetFeatures:
        go_busy(timing.command_instructions, true, [this] { finish_command(true); });
        return;
    default:
        go_busy(timing.command_instructions, true, [this] { fail_command(kAbrt); });
        return;
    }
}

// Software that probes with IDENTIFY DEVICE recognises a packet device by
// the signature the abort leaves behind.
void AtapiCdrom::abort_with_signature() {
    // The host wrote these registers when it issued the command, so the signature has to be put
    // back before the abort.
    regs_.count = 0x01;
    regs_.lba_low = 0x01;
    regs_.lba_mid = 0x14;
    regs_.lba_high = 0xEB;
    fail_command(kAbrt);
}

void AtapiCdrom::identify_packet_device() {
    IdentifyData id;
    // Packet device (10b), CD-ROM type 05h, removable, DRQ within 3 ms, 12-byte packets.
    id.set(0, identify_word0);
    id.set_string(10, 10, "PCSIM0000000001");
    id.set_string(23, 4, "1.0");
    id.set_string(27, 20, "PCSIM ATAPI CD-ROM");
    id.set(49, 0x0200);  // LBA; no DMA
    id.set(53, 0x0002);  // words 64-70 valid
    id.set(64, 0x0003);  // PIO modes 3 and 4
    id.set(80, 0x001E);  // ATA/ATAPI-1 to -4
    // The 512 bytes go out as one data block; completion follows once the host has read them.
    start_data_in(id.bytes(), [this] { finish_command(false); });
    raise_irq();
}

// --- PACKET protocol ------------------------------------------------------

void AtapiCdrom::receive_packet(std::vector<uint8_t>& packet) {
    // Only the 12 packet bytes are kept from what the host wrote.
    std::copy_n(packet.begin(), packet_.size(), packet_.begin());
    // Each packet uses up one spurious pulse until the counter reaches 0.
    if (faults.spurious_irqs_after_packet > 0) {
        faults.spurious_irqs_after_packet--;
        pulse_spurious_irq();
    }
    go_busy(timing.command_instructions, true, [this] { run_packet(); });
}

void AtapiCdrom::run_packet() {
    // A failure armed by an earlier command must not reach this one.
    armed_failure_.reset();
    const PacketCommand* command = find_packet_command(packet_[0]);
    log(std::string("packet ") + (command ? command->name : "(unknown)"));
    // Counts packets down: a value of 3 makes the third packet set change_state_ to 1, but only
    // when a disc is present, and that same packet is then subject to the change report below.
    if (faults.medium_change_at_packet > 0 && --faults.medium_change_at_packet == 0 && has_medium()) {
        log("disc changed (fault)");
        change_state_ = 1;
    }
    // A failure with after_blocks 0 fails the packet before any check, even for an unknown opcode;
    // otherwise it waits in armed_failure_ until that many data blocks have gone out.
    if (auto failure = take_failure()) {
        if (failure->after_blocks == 0) {
            packet_error(failure->sense_key, failure->asc, failure->ascq, failure->error);
            return;
        }
        armed_failure_ = failure;
    }
    if (!command) {
        packet_error(kIllegalRequest, kAscInvalidOpcode);
        return;
    }
    // After a disc change the drive first reports it as absent, then the
    // change itself, so that software notices the tray moved.
    if (!(command->flags & kAllowsAttention) && change_state_ && has_medium()) {
        // After insert(), the first TEST UNIT READY gets NOT READY and sets state 2, the second
        // gets UNIT ATTENTION and sets state 0, and the third succeeds.
        if (change_state_ == 1) {
            change_state_ = 2;
            packet_error(kNotReady, kAscMediumNotPresent);
        } else {
            change_state_ = 0;
            packet_error(kUnitAttention, kAscMediumChanged);
        }
        return;
    }
    if ((command->flags & kNeedsMedium) && !has_medium()) {
        packet_error(kNotReady, kAscMediumNotPresent);
        return;
    }
    (this->*command->run)();
}

// An invalid request is also reported as an aborted command.
void AtapiCdrom::packet_error(uint8_t sense_key, uint8_t asc, uint8_t ascq, uint8_t error, bool interrupt) {
    // Stored for REQUEST SENSE, which clears them once reported.
    sense_key_ = sense_key;
    asc_ = asc;
    ascq_ = ascq;
    // ABRT is set only for ILLEGAL REQUEST with neither behaviour switch on; the error register
    // carries the sense key in its high nibble, so key 5 becomes 50h with ABRT added.
    bool abrt = sense_key == kIllegalRequest && !behaviour().error_status_41h &&
                !behaviour().illegal_request_error_50h;
    // A nonzero caller error, such as one from a fault or the zero-limit path, replaces this
    // encoding.
    if (!error) error = uint8_t(sense_key << 4 | (abrt ? kAbrt : 0));
    armed_failure_.reset();
    regs_.count = kReasonStatus;
    fail_command(error, interrupt);
}

void AtapiCdrom::packet_done() {
    sense_key_ = kNoSense;
    asc_ = 0;
    ascq_ = 0;
    armed_failure_.reset();
    // The interrupt reason must read IO|CoD before completion, for success and failure alike.
    regs_.count = kReasonStatus;
    finish_command(true);
}

void AtapiCdrom::send_reply(std::vector<uint8_t> reply, size_t allocation) {
    // Truncates to the host's allocation length: REQUEST SENSE with allocation 8 returns 8 of its
    // 18 bytes, and allocation 0 completes with no data.
    if (reply.size() > allocation) reply.resize(allocation);
    from_image_ = false;
    reply_ = std::move(reply);
    start_transfer(0, reply_.size());
}

void AtapiCdrom::start_transfer(uint64_t image_offset, uint64_t length) {
    // A zero-length transfer completes before the byte-count limit is checked.
    if (length == 0) {
        packet_done();
        return;
    }
    // The host must allow some bytes per block for a command with data.
    if (byte_count_limit_ == 0) {
        if (behaviour().zero_limit_stops_machine) {
            stop_machine("the ATAPI device refused a data command with a byte-count limit of 0");
            // The machine is stopped and no interrupt is raised.
            packet_error(kIllegalRequest, kAscInvalidField, 0, kAbrt, false);
        } else if (behaviour().zero_limit_aborts_silently) {
            // No interrupt is raised, and the reason register is left showing CoD, as if the drive
            // still awaited a packet.
            packet_error(kIllegalRequest, kAscInvalidField, 0, kAbrt, false);
            regs_.count = kReasonCommand;
        } else {
            packet_error(kIllegalRequest, kAscInvalidField, 0, kAbrt);
        }
        return;
    }
    // The command completes with good status and sends none of its data.
    if (faults.end_without_data > 0) {
        faults.end_without_data--;
        log("command ended without data (fault)");
        packet_done();
        return;
    }
    transfer_offset_ = image_offset;
    transfer_left_ = length;
    transfer_done_ = 0;
    blocks_sent_ = 0;
    // phase_index_ restarts, so each command walks faults.phase_sizes from its first entry.
    phase_index_ = 0;
    next_block();
}

// One DRQ block: as much as the host's byte-count limit allows, even-sized
// unless it is the last, regardless of sector boundaries.
void AtapiCdrom::next_block() {
    // With after_blocks 2, two blocks reach the host and the error replaces the third; if
    // after_blocks equals the total number of blocks, data_phase_done fires it instead.
    if (armed_failure_ && blocks_sent_ == armed_failure_->after_blocks) {
        auto failure = *armed_failure_;
        packet_error(failure.sense_key, failure.asc, failure.ascq, failure.error);
        return;
    }
    // FFFFh is lowered to FFFEh to keep full blocks even.
    uint32_t limit = byte_count_limit_ == 0xFFFF ? 0xFFFE : byte_count_limit_;
    if (!faults.phase_sizes.empty()) {
        uint32_t phase = faults.phase_sizes[phase_index_++ % faults.phase_sizes.size()];
        // Phase sizes cycle, and only one that is nonzero and below the host limit takes effect.
        if (phase > 0 && phase < limit) limit = phase;
    }
    uint64_t size = transfer_left_;
    // Blocks short of the end are rounded down to even: a limit of 1001 sends 1000, while a final
    // 300 bytes go as one block; a limit of 1 rounds to 0.
    if (size > limit) size = limit & ~1u;
    if (size == 0) {
        packet_error(kIllegalRequest, kAscInvalidField, 0, kAbrt);
        return;
    }
    std::vector<uint8_t> block(size);
    if (from_image_) {
        if (!image_ || !image_->read(transfer_offset_ + transfer_done_, block.data(), size)) {
            // A short host read, or a missing image, ends the command with MEDIUM ERROR.
            packet_error(kMediumError, 0x11);  // unrecovered read error
            return;
        }
    } else {
        std::copy_n(reply_.begin() + long(transfer_done_), size, block.begin());
    }
    transfer_left_ -= size;
    transfer_done_ += size;
    blocks_sent_++;
    uint16_t reported = uint16_t(size);
    // Only the reported count is changed; the block still holds `size` bytes.
    if (faults.wrong_byte_count_blocks > 0) {
        faults.wrong_byte_count_blocks--;
        reported = faults.wrong_byte_count;
        log("byte count misreported (fault)");
    }
    regs_.lba_mid = uint8_t(reported);
    regs_.lba_high = uint8_t(reported >> 8);
    regs_.count = kReasonDataIn;
    start_data_in(std::move(block), [this] { data_phase_done(); });
    raise_irq();
}

// After the host has read a data phase: the next one, the completion, or an
// error armed to come after the final phase (status 51h where 50h was due).
void AtapiCdrom::data_phase_done() {
    // More data remains, so the drive goes busy for block_instructions before the next DRQ block.
    if (transfer_left_ > 0) {
        go_busy(timing.block_instructions, false, [this] { next_block(); });
        return;
    }
    if (armed_failure_ && blocks_sent_ == armed_failure_->after_blocks) {
        auto failure = *armed_failure_;
        packet_error(failure.sense_key, failure.asc, failure.ascq, failure.error);
        return;
    }
    packet_done();
}

// --- Packet commands ------------------------------------------------------

void AtapiCdrom::cmd_test_unit_ready() { packet_done(); }

void AtapiCdrom::cmd_request_sense() {
    std::vector<uint8_t> sense(18, 0);
    // The valid-bit switch sets bit 7, giving F0h instead of 70h; packet byte 4 is the allocation
    // length.
    sense[0] = behaviour().sense_valid_bit ? 0xF0 : 0x70;  // current error, fixed format
    sense[2] = sense_key_;
    sense[7] = 10;  // additional length
    sense[12] = asc_;
    sense[13] = ascq_;
    // Reported sense is consumed; a drive without a disc keeps saying so.
    if (!has_medium()) {
        sense[2] = kNotReady;
        sense[12] = kAscMediumNotPresent;
        sense[13] = 0;
    }
    sense_key_ = 0;
    asc_ = 0;
    ascq_ = 0;
    send_reply(std::move(sense), packet_[4]);
}

void AtapiCdrom::cmd_inquiry() {
    std::vector<uint8_t> data(36, 0);
    data[0] = 0x05;  // CD-ROM device
    data[1] = 0x80;  // removable
    data[3] = 0x21;  // ATAPI, response format 1
    data[4] = 31;  // additional length
    put_text(data, 8, 8, "PCSIM");
    put_text(data, 16, 16, "ATAPI CD-ROM");
    put_text(data, 32, 4, "1.0");
    // The allocation length spans packet bytes 3 and 4, so 00h 24h asks for all 36 bytes.
    send_reply(std::move(data), size_t(packet_[3]) << 8 | packet_[4]);
}

void AtapiCdrom::cmd_start_stop() {
    bool start = packet_[4] & 0x01;
    bool load_eject = packet_[4] & 0x02;
    // LoEj with Start clear opens the tray unless removal is prevented; LoEj with Start set closes
    // it, and Start alone changes nothing.
    if (load_eject && !start) {
        if (removal_prevented_) {
            packet_error(kIllegalRequest, kAscRemovalPrevented, 0x02);
            return;
        }
        tray_open_ = true;
        // An open tray reports only "medium not present", so any pending change report is dropped.
        change_state_ = 0;
    } else if (load_eject && start && tray_open_) {
        tray_open_ = false;
        // Closing over an image starts the NOT READY then UNIT ATTENTION sequence.
        if (image_) change_state_ = 1;
    }
    packet_done();
}

void AtapiCdrom::cmd_prevent_allow() {
    removal_prevented_ = packet_[4] & 0x01;
    packet_done();
}

void AtapiCdrom::cmd_read_capacity() {
    std::vector<uint8_t> data(8, 0);
    uint32_t blocks = block_count();
    // The last LBA, not the count: 1000 blocks report 999 (3E7h), and an image smaller than one
    // block reports 0.
    put_be32(data, 0, blocks ? blocks - 1 : 0);
    put_be32(data, 4, reported_block_length);
    send_reply(std::move(data), 8);
}

void AtapiCdrom::cmd_read(uint32_t lba, uint32_t count) {
    // Zero blocks complete at once, without an LBA check.
    if (count == 0) {
        packet_done();
        return;
    }
    // The sum is widened to 64 bits so that LBA plus count cannot wrap. With 100 blocks, LBA 98
    // and count 5 fail unless the behaviour switch is on, which cuts the count to 2; LBA 100
    // always fails.
    if (uint64_t(lba) + count > block_count()) {
        if (!behaviour().read_past_end_sends_what_exists || lba >= block_count()) {
            packet_error(kIllegalRequest, kAscLbaOutOfRange);
            return;
        }
        log("read cut at the last block");
        count = block_count() - lba;
    }
    from_image_ = true;
    start_transfer(uint64_t(lba) * kBlockSize, uint64_t(count) * kBlockSize);
}

void AtapiCdrom::cmd_read10() {
    // READ(10) carries a 16-bit count in bytes 7 and 8; READ(12) below carries a 32-bit count in
    // bytes 6 to 9.
    cmd_read(be32(&packet_[2]), uint32_t(packet_[7]) << 8 | packet_[8]);
}

void AtapiCdrom::cmd_read12() { cmd_read(be32(&packet_[2]), be32(&packet_[6])); }

}  // namespace pcsim
