// A machine whose disk 0 is a root volume on one of three backings: a host
// image, an ATA hard disk read through the firmware ("bios:80h"), or an
// ATAPI CD-ROM on any of the four ATA positions read through CDEXT.COM
// ("bios:E0h" to "bios:E3h"), with the programs the tests run on drive C:.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "devices/ata.h"
#include "helpers.h"
#include "pcsim/machine.h"
#include "rfstool/volume.h"

namespace biosboot {

enum class Backing { image, hard_disk, cdrom0, cdrom1, cdrom2, cdrom3 };

struct BackingCase {
    const char* name;
    Backing backing;
};
inline void PrintTo(const BackingCase& c, std::ostream* os) { *os << c.name; }
inline std::string case_name(const ::testing::TestParamInfo<BackingCase>& info) { return info.param.name; }

inline const BackingCase kImage{"hostImage", Backing::image};
inline const BackingCase kHardDisk{"ataHardDiskThroughTheFirmware", Backing::hard_disk};
inline const BackingCase kCdroms[] = {
    {"cdromPrimaryMasterThroughCdext", Backing::cdrom0},
    {"cdromPrimarySlaveThroughCdext", Backing::cdrom1},
    {"cdromSecondaryMasterThroughCdext", Backing::cdrom2},
    {"cdromSecondarySlaveThroughCdext", Backing::cdrom3},
};

bool is_cdrom(Backing b);

class Boot {
public:
    // Formats a volume of `bytes` (a multiple of 2048), lets `fill` put
    // files on it, and builds the machine; CDEXT.COM is installed first for
    // a CD-ROM backing.
    Boot(Backing backing, const std::function<void(rfs::Volume&)>& fill, uint64_t bytes = 1 << 20,
         pcsim::MachineConfig config = {});

    pcsim::Machine& machine() { return *m_; }
    Backing backing() const { return backing_; }
    const std::string& image() const { return image_; }
    std::vector<uint8_t> image_bytes() const { return rfstest::read_host_file(image_); }
    // The device behind the volume (null for a host image).
    pcsim::AtaDevice* device();
    // Copies a built program (NAME.COM) to drive C:.
    void add_program(const std::string& name);
    pcsim::RunResult run(const std::string& program, const std::string& args = "");
    // "rfstool check" of the image: empty when sound.
    std::string check() const;
    // The volume as the image now holds it.
    std::vector<uint8_t> read_back(const std::string& path) const;

    // Raw volume of disk 0, mounted raw by the kernel and opened as "DRV:X".
    uint16_t open_raw();
    pcsim::Machine::Regs dos(uint16_t ax, uint16_t bx = 0, uint16_t cx = 0, uint16_t dx = 0, uint16_t di = 0);
    static constexpr uint16_t kScratch = 0x8000;

private:
    Backing backing_;
    rfstest::TempDir dir_;
    std::string image_;
    std::unique_ptr<pcsim::Machine> m_;
};

// Byte i of a fixture file with this seed.
std::vector<uint8_t> content(size_t size, uint32_t seed);
// The MD5 digest of `data` in SUMWARD's form (32 uppercase hex digits), as
// the host's md5sum computes it.
std::string md5_upper(const std::vector<uint8_t>& data);

}  // namespace biosboot
