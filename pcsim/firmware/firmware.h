// firmware/ owns the BIOS services (int 10h teletype, 13h, 15h, 16h, 1Ah, the hardware
// interrupt defaults), the disk service for ATA hard disks with its status, and the console.
#pragma once

#include <functional>
#include <vector>

#include "cpu/cpu.h"
#include "firmware/console.h"

namespace pcsim {

class FirmwareDisk;

class Firmware {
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

private:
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
};

}  // namespace pcsim
