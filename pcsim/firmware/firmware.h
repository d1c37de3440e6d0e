// firmware/ owns the BIOS services (int 10h teletype, 11h, 12h, 13h, 15h, 16h, 19h, 1Ah, the
// hardware interrupt defaults), the disk service for ATA hard disks with its status, the boot
// from the first hard disk, and the console with its serial side.
#pragma once

#include <functional>
#include <vector>

#include "cpu/cpu.h"
#include "devices/uart.h"
#include "firmware/console.h"

namespace pcsim {

class FirmwareDisk;

class Firmware : private SerialHost {
public:
    Firmware(Cpu& cpu, Console& console, const MachineConfig& cfg, Tracer& trace);
    Firmware(const Firmware&) = delete;
    Firmware& operator=(const Firmware&) = delete;

    // Serves INT `vector` from its trap stub (registers are the caller's).
    void bios_service(uint8_t vector);
    // Called when int 16h finds the console input ended: the kernel ends
    // the program.
    void on_input_ended(std::function<void()> f) { input_ended = std::move(f); }

    // The status of the last disk operation (int 13h AH=01h). Whoever
    // serves a disk call inside the machine records it here.
    uint8_t last_disk_status() const { return disk_status; }
    void set_disk_status(uint8_t status) { disk_status = status; }
    uint8_t* disk_status_register() { return &disk_status; }
    // Write calls served for the hard disks so far (whatever a disk cache
    // holds of them may be old after one).
    uint64_t disk_writes() const { return disk_writes_; }

    // The bootstrap: reads sector 0 of drive 80h to 0:7C00h and sets the
    // CPU to enter it (CS:IP 0:7C00h, DL = 80h, interrupts enabled). Gives
    // why it could not (no disk, a failed read, no boot signature), or "".
    std::string load_boot_sector();
    // Where the firmware halts when there is nothing to boot: CLI; HLT.
    static constexpr uint16_t kHaltOff = 0x0440;

private:
    void int10();
    void int19();
    // The guest looked for input (the serial receiver, int 16h AH=01h) and
    // found some or none; see kIdlePollsAfterInput.
    void looked_for_input(bool found);
    // The console's serial side, for the UART at 3F8h.
    void transmit(uint8_t byte) override;
    std::optional<uint8_t> receive() override;
    void opened() override;

    friend class FirmwareDisk;
    void int13();
    void int13_hard_disk();
    void int15();
    void int16();
    void int1a();
    // The ATA hard disks in drive-number order (80h, 81h, ...).
    struct HardDiskUnit { int channel, unit; };
    void find_hard_disks();

    Cpu& cpu;
    Console& console;
    const MachineConfig& cfg;
    Tracer& trace;
    const std::vector<uint8_t>& mem;  // to read: writes go through cpu.write*
    Statistics& stats;
    std::function<void()> input_ended;
    uint8_t disk_status = 0;
    uint64_t disk_writes_ = 0;
    std::vector<HardDiskUnit> hard_disks;
    uint32_t idle_polls = 0;    // looks for input in a row that found nothing
    uint64_t last_look = 0;     // instruction count at the last of them
};

}  // namespace pcsim
