// An ATAPI CD-ROM drive reading an ISO image (2048-byte blocks), or with no
// disc in it.
#pragma once

#include <array>
#include <memory>
#include <string>

#include "devices/ata.h"
#include "devices/image_file.h"

namespace pcsim {

namespace atapi {
// Sense keys.
constexpr uint8_t kNoSense = 0x0;
constexpr uint8_t kNotReady = 0x2;
constexpr uint8_t kMediumError = 0x3;
constexpr uint8_t kIllegalRequest = 0x5;
constexpr uint8_t kUnitAttention = 0x6;
// Additional sense codes.
constexpr uint8_t kAscInvalidOpcode = 0x20;
constexpr uint8_t kAscLbaOutOfRange = 0x21;
constexpr uint8_t kAscInvalidField = 0x24;
constexpr uint8_t kAscMediumChanged = 0x28;
constexpr uint8_t kAscMediumNotPresent = 0x3A;
constexpr uint8_t kAscRemovalPrevented = 0x53;
// Packet opcodes.
constexpr uint8_t kTestUnitReady = 0x00;
constexpr uint8_t kRequestSense = 0x03;
constexpr uint8_t kInquiry = 0x12;
constexpr uint8_t kStartStopUnit = 0x1B;
constexpr uint8_t kPreventAllow = 0x1E;
constexpr uint8_t kReadCapacity = 0x25;
constexpr uint8_t kRead10 = 0x28;
constexpr uint8_t kRead12 = 0xA8;
constexpr uint32_t kBlockSize = 2048;
// Interrupt reason (sector count register) values.
constexpr uint8_t kReasonCommand = 0x01;  // CoD: host sends the packet
constexpr uint8_t kReasonDataIn = 0x02;  // IO: data to the host
constexpr uint8_t kReasonStatus = 0x03;  // IO|CoD: completion
}  // namespace atapi

class AtapiCdrom : public AtaDevice {
public:
    // An empty path means no disc.
    explicit AtapiCdrom(const std::string& iso_path = {});
    ~AtapiCdrom() override;

    const char* kind() const override { return "atapi-cdrom"; }

    bool has_medium() const;
    // The image last loaded (kept while the tray is open or after eject()).
    const std::string& image_path() const { return loaded_path_; }
    uint32_t block_count() const;
    // Takes the disc out: commands get NOT READY, medium not present.
    void eject();
    // Puts a disc in (replacing any): the next command gets NOT READY, the
    // one after UNIT ATTENTION (medium may have changed), then it is ready.
    // False when the image cannot be opened (the drive is then empty).
    bool insert(const std::string& iso_path);

    // Word 0 of the IDENTIFY PACKET DEVICE data: 85C0h is a CD-ROM; other
    // values make the drive pose as another kind of packet device.
    uint16_t identify_word0 = 0x85C0;
    // Block length READ CAPACITY reports (the image is still read in
    // 2048-byte blocks), to try drivers on odd or impossible values.
    uint32_t reported_block_length = 2048;

    // Current sense data (as REQUEST SENSE would report them).
    uint8_t sense_key() const { return sense_key_; }
    uint8_t sense_asc() const { return asc_; }

protected:
    void execute(uint8_t command) override;
    void reset_registers(bool power_on) override;

private:
    struct PacketCommand;
    static const PacketCommand* find_packet_command(uint8_t opcode);

    void identify_packet_device();
    void abort_with_signature();
    void receive_packet(std::vector<uint8_t>& packet);
    void run_packet();
    // Status 51h with sense data; error 0 means the usual encoding.
    void packet_error(uint8_t sense_key, uint8_t asc, uint8_t ascq = 0, uint8_t error = 0,
                      bool interrupt = true);
    void packet_done();
    void send_reply(std::vector<uint8_t> reply, size_t allocation);
    void start_transfer(uint64_t image_offset, uint64_t length);
    void next_block();
    void data_phase_done();

    void cmd_test_unit_ready();
    void cmd_request_sense();
    void cmd_inquiry();
    void cmd_start_stop();
    void cmd_prevent_allow();
    void cmd_read_capacity();
    void cmd_read(uint32_t lba, uint32_t count);
    void cmd_read10();
    void cmd_read12();

    std::unique_ptr<ImageFile> image_;
    std::string loaded_path_;
    bool tray_open_ = false;
    bool removal_prevented_ = false;
    int change_state_ = 0;  // 1: report NOT READY next, 2: then UNIT ATTENTION

    uint8_t sense_key_ = 0;
    uint8_t asc_ = 0;
    uint8_t ascq_ = 0;

    std::array<uint8_t, 12> packet_{};
    uint16_t byte_count_limit_ = 0;
    // Data phase of the running packet command.
    bool from_image_ = false;
    std::vector<uint8_t> reply_;  // used when not reading the image
    uint64_t transfer_offset_ = 0;
    uint64_t transfer_left_ = 0;
    uint64_t transfer_done_ = 0;
    uint32_t blocks_sent_ = 0;
    size_t phase_index_ = 0;  // into faults.phase_sizes
    std::optional<AtaFaults::Failure> armed_failure_;
};

}  // namespace pcsim
