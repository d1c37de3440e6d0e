// ATA hard disk: IDENTIFY DEVICE, PIO READ/WRITE SECTORS in LBA28 or CHS
// addressing, and the abort a non-packet device gives packet commands.
#include "devices/ata_disk.h"

#include <algorithm>

#include "devices/identify.h"

namespace pcsim {

using namespace ata;

namespace {
// Used both to size the image in sectors and to turn an LBA into a byte offset.
constexpr uint32_t kSectorSize = 512;
}

// One dispatch entry: the opcode, the name execute() logs, and the handler called on this disk.
struct AtaDisk::Command {
    uint8_t opcode;
    const char* name;
    void (AtaDisk::*run)();
};

// Linear search of a fixed table. The retry and no-retry opcodes share one handler, and an
// unlisted opcode gives nullptr, which execute() aborts.
const AtaDisk::Command* AtaDisk::find_command(uint8_t opcode) {
    static const Command table[] = {
        {kIdentify, "IDENTIFY DEVICE", &AtaDisk::cmd_identify},
        {kReadSectors, "READ SECTORS", &AtaDisk::cmd_read_sectors},
        {kReadSectorsNoRetry, "READ SECTORS", &AtaDisk::cmd_read_sectors},
        {kWriteSectors, "WRITE SECTORS", &AtaDisk::cmd_write_sectors},
        {kWriteSectorsNoRetry, "WRITE SECTORS", &AtaDisk::cmd_write_sectors},
        {kInitDeviceParams, "INITIALIZE DEVICE PARAMETERS", &AtaDisk::cmd_init_params},
        {kSetFeatures, "SET FEATURES", &AtaDisk::cmd_set_features},
        {kExecuteDiagnostic, "EXECUTE DEVICE DIAGNOSTIC", &AtaDisk::cmd_diagnostic},
    };
    for (const auto& command : table)
        if (command.opcode == opcode) return &command;
    return nullptr;
}

// The CHS geometry comes from the image: 16 heads × 63 sectors = 1008 sectors per cylinder, capped
// at 16383 cylinders. E.g. 1,032,192 sectors give 1024 cylinders; a partial cylinder is dropped.
AtaDisk::AtaDisk(const std::string& image_path, bool writable)
    : image_(std::make_unique<ImageFile>(image_path, writable)) {
    uint32_t cylinders = sector_count() / (kHeads * kSectorsPerTrack);
    cylinders_ = uint16_t(std::min<uint32_t>(cylinders, 16383));
}

AtaDisk::~AtaDisk() = default;

// Counts whole sectors only, ignoring a trailing partial one, and caps the result at 0x0FFFFFFF,
// the top of the 28-bit address range.
uint32_t AtaDisk::sector_count() const {
    uint64_t sectors = image_->size() / kSectorSize;
    return uint32_t(std::min<uint64_t>(sectors, 0x0FFFFFFF));
}

// Loads the non-packet ATA signature (count and LBA low 1, LBA mid and high 0) and a ready status.
// Power-on and later resets give the same values.
void AtaDisk::reset_registers(bool) {
    regs_.error = 0x01;
    regs_.count = 0x01;
    regs_.lba_low = 0x01;
    regs_.lba_mid = 0x00;
    regs_.lba_high = 0x00;
    regs_.device = 0;
    regs_.status = kDrdy | kDsc;
}

// armed_failure_ is cleared for every command, and take_failure() consumes any configured failure.
// The failure fails the command after the first busy phase when after_blocks is 0, when the opcode
// is unsupported, or for anything other than READ/WRITE SECTORS. Otherwise it is armed and checked
// before each data block. A failure with error 0 reports ABRT.
void AtaDisk::execute(uint8_t command) {
    // Only packet devices honour DEVICE RESET while busy; a disk ignores it then.
    if (command == kDeviceReset && (regs_.status & (kBsy | kDrq))) return;
    armed_failure_.reset();
    const Command* entry = find_command(command);
    log(std::string("command ") + (entry ? entry->name : "(not supported)"));
    if (auto failure = take_failure()) {
        if (failure->after_blocks == 0 || !entry ||
            (entry->run != &AtaDisk::cmd_read_sectors && entry->run != &AtaDisk::cmd_write_sectors)) {
            uint8_t error = failure->error ? failure->error : kAbrt;
            go_busy(timing.command_instructions, true, [this, error] { fail_command(error); });
            return;
        }
        armed_failure_ = failure;
    }
    if (!entry) {
        // IDENTIFY PACKET DEVICE, PACKET, DEVICE RESET and the rest.
        go_busy(timing.command_instructions, true, [this] { fail_command(kAbrt); });
        return;
    }
    (this->*entry->run)();
}

void AtaDisk::cmd_identify() {
    // The IDENTIFY data is built when the busy phase ends, and the interrupt announces the DRQ
    // block. finish_command(false) ends the command once the host has read the block, with no
    // second interrupt.
    go_busy(timing.command_instructions, true, [this] {
        IdentifyData id;
        uint32_t sectors = sector_count();
        id.set(0, 0x0040);  // fixed device
        id.set(1, cylinders_);
        id.set(3, kHeads);
        id.set(6, kSectorsPerTrack);
        id.set_string(10, 10, "PCSIM0000000002");
        id.set_string(23, 4, "1.0");
        id.set_string(27, 20, "PCSIM ATA DISK");
        id.set(47, 0x8000);  // no READ/WRITE MULTIPLE
        id.set(49, 0x0200);  // LBA
        id.set(53, 0x0001);  // words 54-58 valid
        id.set(54, cylinders_);
        id.set(55, kHeads);
        id.set(56, kSectorsPerTrack);
        // CHS capacity split over two words: e.g. 1024 cylinders give 1,032,192 sectors =
        // 0x000FC000, so word 57 is 0xC000 and word 58 is 0x000F.
        uint32_t chs = uint32_t(cylinders_) * kHeads * kSectorsPerTrack;
        id.set(57, uint16_t(chs));
        id.set(58, uint16_t(chs >> 16));
        // Words 60-61 hold the LBA sector count, low word first.
        id.set(60, uint16_t(sectors));
        id.set(61, uint16_t(sectors >> 16));
        id.set(80, 0x001E);
        start_data_in(id.bytes(), [this] { finish_command(false); });
        raise_irq();
    });
}

// LBA28 when the device register's LBA bit is set, else cylinder/head/sector.
bool AtaDisk::address(uint32_t& lba) const {
    // Bit 6 of the device register selects LBA, and its low nibble supplies LBA bits 24-27. In CHS
    // mode the sector counts from 1: e.g. cylinder 2, head 3, sector 5 gives (2×16+3)×63+4 = 2209.
    // Sector 0 or above 63 and head 16 or more are rejected, while the cylinder is bounded only by
    // the callers' check against sector_count().
    if (regs_.device & 0x40) {
        lba = uint32_t(regs_.device & 0x0F) << 24 | uint32_t(regs_.lba_high) << 16 |
              uint32_t(regs_.lba_mid) << 8 | regs_.lba_low;
        return true;
    }
    uint32_t cylinder = uint32_t(regs_.lba_high) << 8 | regs_.lba_mid;
    uint32_t head = regs_.device & 0x0F;
    uint32_t sector = regs_.lba_low;
    if (sector == 0 || sector > kSectorsPerTrack || head >= kHeads) return false;
    lba = (cylinder * kHeads + head) * kSectorsPerTrack + sector - 1;
    return true;
}

// Writes the address of the block just moved back into the registers in the current mode, keeping
// the device register's top nibble. E.g. LBA 2209 in CHS mode: cylinder 2209/1008 = 2, remainder
// 193, head 193/63 = 3, sector 193%63+1 = 5.
void AtaDisk::set_address(uint32_t lba) {
    if (regs_.device & 0x40) {
        regs_.lba_low = uint8_t(lba);
        regs_.lba_mid = uint8_t(lba >> 8);
        regs_.lba_high = uint8_t(lba >> 16);
        regs_.device = uint8_t((regs_.device & 0xF0) | ((lba >> 24) & 0x0F));
        return;
    }
    uint32_t cylinder = lba / (kHeads * kSectorsPerTrack);
    uint32_t rest = lba % (kHeads * kSectorsPerTrack);
    regs_.lba_mid = uint8_t(cylinder);
    regs_.lba_high = uint8_t(cylinder >> 8);
    regs_.device = uint8_t((regs_.device & 0xF0) | (rest / kSectorsPerTrack));
    regs_.lba_low = uint8_t(rest % kSectorsPerTrack + 1);
}

void AtaDisk::cmd_read_sectors() {
    uint32_t lba = 0;
    // A count of 0 means 256 sectors. The range check runs in 64 bits, so lba + count cannot wrap.
    uint32_t count = regs_.count ? regs_.count : 256;
    if (!address(lba) || uint64_t(lba) + count > sector_count()) {
        go_busy(timing.command_instructions, true, [this] { fail_command(kIdnf | kAbrt); });
        return;
    }
    // These three fields carry the transfer across the per-sector continuations.
    next_lba_ = lba;
    sectors_left_ = count;
    sectors_done_ = 0;
    go_busy(timing.command_instructions, true, [this] { read_next_sector(); });
}

// One sector per DRQ block, each announced by an interrupt.
void AtaDisk::read_next_sector() {
    // after_blocks counts blocks already delivered: a value of 2 fails in place of the third
    // block, after two full DRQ blocks have reached the host.
    if (armed_failure_ && sectors_done_ == armed_failure_->after_blocks) {
        uint8_t error = armed_failure_->error ? armed_failure_->error : kAbrt;
        armed_failure_.reset();
        fail_command(error);
        return;
    }
    std::vector<uint8_t> sector(kSectorSize);
    if (!image_->read(uint64_t(next_lba_) * kSectorSize, sector.data(), sector.size())) {
        fail_command(0x40);  // uncorrectable data error
        return;
    }
    // The registers show the sector now being sent, before next_lba_ moves on.
    set_address(next_lba_);
    next_lba_++;
    sectors_left_--;
    sectors_done_++;
    start_data_in(std::move(sector), [this] {
        // Data phases after the first use block_instructions and skip busy_ticks. After the last
        // block the command ends without an interrupt.
        if (sectors_left_ > 0)
            go_busy(timing.block_instructions, false, [this] { read_next_sector(); });
        else
            finish_command(false);
    });
    raise_irq();
}

void AtaDisk::cmd_write_sectors() {
    uint32_t lba = 0;
    uint32_t count = regs_.count ? regs_.count : 256;
    if (!image_->writable() || !address(lba) || uint64_t(lba) + count > sector_count()) {
        // The read-only check comes first and gives ABRT alone. A bad address on a writable image
        // also sets IDNF.
        uint8_t error = image_->writable() ? (kIdnf | kAbrt) : kAbrt;
        go_busy(timing.command_instructions, true, [this, error] { fail_command(error); });
        return;
    }
    next_lba_ = lba;
    sectors_left_ = count;
    sectors_done_ = 0;
    // The first sector is requested without an interrupt.
    go_busy(timing.packet_request_instructions, true, [this] { write_next_sector(); });
}

void AtaDisk::write_next_sector() {
    // Same armed-failure check as for reading, made before each block is requested.
    if (armed_failure_ && sectors_done_ == armed_failure_->after_blocks) {
        uint8_t error = armed_failure_->error ? armed_failure_->error : kAbrt;
        armed_failure_.reset();
        fail_command(error);
        return;
    }
    // The image write and register update happen only after the host has sent the whole sector. A
    // failed image write reports 0x40, like a failed read.
    start_data_out(kSectorSize, [this](std::vector<uint8_t>& sector) {
        if (!image_->write(uint64_t(next_lba_) * kSectorSize, sector.data(), sector.size())) {
            fail_command(0x40);
            return;
        }
        set_address(next_lba_);
        next_lba_++;
        sectors_left_--;
        sectors_done_++;
        // After each block's busy phase, the last block ends with a completion interrupt. Any
        // other block requests the next one and announces it with an interrupt once DRQ is already
        // set.
        go_busy(timing.block_instructions, false, [this] {
            if (sectors_left_ == 0) {
                finish_command(true);
                return;
            }
            write_next_sector();
            raise_irq();
        });
    });
}

// Accepted without checking parameters or changing state; the command completes with an interrupt
// after one command phase.
void AtaDisk::cmd_init_params() {
    go_busy(timing.command_instructions, true, [this] { finish_command(true); });
}

void AtaDisk::cmd_set_features() {
    go_busy(timing.command_instructions, true, [this] { finish_command(true); });
}

// Restores the signature and ready status through reset_registers and interrupts, without going
// through finish_command.
void AtaDisk::cmd_diagnostic() {
    go_busy(timing.command_instructions, true, [this] {
        reset_registers(false);
        raise_irq();
    });
}

}  // namespace pcsim
