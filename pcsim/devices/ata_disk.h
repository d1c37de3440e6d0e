// An ATA hard disk backed by an image file (512-byte sectors), PIO only.
#pragma once

#include <memory>
#include <string>

#include "devices/ata.h"
#include "devices/image_file.h"

namespace pcsim {

class AtaDisk : public AtaDevice {
public:
    // Opens the image read-write when `writable` and the file permits it.
    explicit AtaDisk(const std::string& image_path, bool writable = false);
    ~AtaDisk() override;

    const char* kind() const override { return "ata-disk"; }
    bool is_open() const { return image_->is_open(); }
    uint32_t sector_count() const;
    uint16_t cylinders() const { return cylinders_; }
    static constexpr uint16_t kHeads = 16;
    static constexpr uint16_t kSectorsPerTrack = 63;

protected:
    void execute(uint8_t command) override;
    void reset_registers(bool power_on) override;

private:
    struct Command;
    static const Command* find_command(uint8_t opcode);

    void cmd_identify();
    void cmd_read_sectors();
    void cmd_write_sectors();
    void cmd_init_params();
    void cmd_set_features();
    void cmd_diagnostic();
    bool address(uint32_t& lba) const;
    void set_address(uint32_t lba);
    void read_next_sector();
    void write_next_sector();

    std::unique_ptr<ImageFile> image_;
    uint16_t cylinders_ = 0;
    uint32_t next_lba_ = 0;
    uint32_t sectors_left_ = 0;
    uint32_t sectors_done_ = 0;
    std::optional<AtaFaults::Failure> armed_failure_;
};

}  // namespace pcsim
