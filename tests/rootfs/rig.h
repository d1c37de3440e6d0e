// The driver in the emulated PC, as the kernel sees it: a volume image made
// with the volume library, ROOTFS.COM installed, the volume mounted through
// the kernel, and the 23 entries called with the kernel's registers.
#pragma once

#include <cstdint>
#include <cstdio>
#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "helpers.h"
#include "pcsim/machine.h"
#include "rfstool/volume.h"

namespace rootfs_test {

// Places in the kernel's data segment (DS = SS for every entry) where the
// tests put the records the kernel would pass by near pointer.
inline constexpr uint16_t kRecords = 0x0300;   // 0x300..0x3FF
// A segment of free memory for far buffers and open-file records.
inline constexpr uint16_t kFarSeg = 0x7000;

enum Slot : uint8_t {
    set_directory = 0, get_directory, prepare_volume, get_free_space, get_entry_name,
    get_entry_info, get_entry_block, read_file, rename_entry, write_file, commit_size,
    create_file, create_directory, touch_entry, update_entry, set_entry_info, remove_entry,
    mount_volume, unmount_volume, take_last_error = 21, copy_name = 22,
};

class Rig {
public:
    explicit Rig(pcsim::MachineConfig config = {});

    // --- the volume --------------------------------------------------------
    // Formats `image()` with total_blocks blocks.
    void format(uint32_t total_blocks, rfs::Geometry geometry = {});
    // The volume library on the image, for fixtures and for reading back.
    rfs::Volume& volume();
    void close_volume();
    const std::string& image() const { return image_; }
    // `rfstool check` on the image: empty when sound, else its report.
    std::string check() const;

    // --- the driver ----------------------------------------------------------
    pcsim::RunResult install(const std::string& args = "");
    // The kernel's mount of disk 0 with the driver's filesystem; returns the
    // drive index.
    int mount();
    // mount(), then prepare_volume, which loads the header.
    int mount_and_prepare();
    pcsim::Machine& machine() { return m_; }
    uint16_t psp() const { return psp_; }
    int drive() const { return drive_; }

    pcsim::Machine::Regs call(Slot slot, pcsim::Machine::Regs in = {});
    uint8_t last_error();   // take_last_error
    // Calls taking BL = the drive and DX:AX = a number.
    uint16_t call_ordinal(Slot slot, uint32_t ordinal, uint16_t cx = 0, uint16_t si = 0);
    // set_directory with the ordinal chain at kRecords (empty: the root).
    void enter_directory(const std::vector<uint32_t>& ordinals);
    // get_directory into kFarSeg:200h: the chain, FFFFFFFFh at its end.
    std::vector<uint32_t> current_directory();

    // --- kernel memory ---------------------------------------------------------
    void put(uint16_t seg, uint16_t off, const void* data, size_t n);
    void put(uint16_t seg, uint16_t off, const std::string& bytes) { put(seg, off, bytes.data(), bytes.size()); }
    void put32(uint16_t seg, uint16_t off, uint32_t v) { put(seg, off, &v, 4); }
    void put16(uint16_t seg, uint16_t off, uint16_t v) { put(seg, off, &v, 2); }
    std::string get(uint16_t seg, uint16_t off, size_t n);
    uint32_t get32(uint16_t seg, uint16_t off);
    static uint16_t kernel_seg();

    // Names and chains as the kernel passes them.
    static std::string name13(const std::string& name);
    static std::string chain(const std::vector<uint32_t>& ordinals);

    // The kernel's seek calls (AH=42h) made while `fn` runs: AL and the
    // signed distance in CX:DX.
    struct Seek {
        uint8_t mode;
        int64_t distance;
        bool operator==(const Seek&) const = default;
    };
    std::vector<Seek> seeks_during(const std::function<void()>& fn);

    // The driver's private stack: filled with a mark, then how many bytes
    // below its top were written since.
    void mark_stack();
    unsigned stack_used();
    // The word below the stack that nothing but an overflow changes.
    uint32_t stack_guard();

private:
    rfstest::TempDir dir_;
    std::string image_;
    // The kernel's call trace, read back by seeks_during.
    std::unique_ptr<FILE, int (*)(FILE*)> trace_{std::tmpfile(), &std::fclose};
    pcsim::MachineConfig config_;
    pcsim::Machine m_;
    std::unique_ptr<rfs::FileStorage> storage_;
    std::unique_ptr<rfs::Volume> volume_;
    uint16_t psp_ = 0;
    int drive_ = -1;
};

// create_file in the drive's current directory, the name at kFarSeg:300h:
// the new ordinal, or FFFFFFFFh.
uint32_t create_entry(Rig& rig, const std::string& name);

// A symbol's value from ROOTFS.COM's link map (`symbol = ...` lines); 0
// when it is not there.
unsigned symbol_from_map(const std::string& symbol);

void PrintTo(const Rig::Seek& seek, std::ostream* os);

// A fresh volume five directories deep (D0\D1\D2\D3\D4) holding F, 700
// bytes with its entry in block 6 (of 512 bytes; D4's is block 5), and
// ROOTFS installed and mounted on it.
void install_on_deep_volume(Rig& rig);
// set_directory to D4, its ordinal chain at kRecords.
void enter_deep_directory(Rig& rig);
// The records a read or write names: the file's path record (the drive,
// then `ordinals`) at kRecords + 40h, and the far pointers to it and to the
// buffer (kFarSeg:0) at kRecords + 24h and 28h.
void put_path_records(Rig& rig, const std::vector<uint32_t>& ordinals);
// read_file or write_file of `count` bytes at `position` (stored at
// kRecords + 20h) with the records above at DS:AX, DS:[BX] and DS:[DX], and
// SI the open-file record's segment (0: none). Answers AX, the bytes moved.
uint16_t transfer(Rig& rig, Slot slot, uint32_t position, uint16_t count, uint16_t open_seg = 0);
// For reads of a file of `size` bytes, the `ordinal`th of the root with its
// entry at `entry_block`: the records above, and an open-file record naming
// its entry at (kFarSeg + 1000h):0.
void put_read_records(Rig& rig, uint32_t ordinal, uint32_t entry_block, uint32_t size);
// read_file or write_file on F (five directories deep) through its path
// record.
uint16_t transfer_on_f(Rig& rig, Slot slot, uint32_t position, uint16_t count);
// The requests that store into F's entry, F found through its path:
// commit_size and update_entry (with date and time records) through an
// open-file record that names no entry block, touch_entry through the path
// record at kRecords + 40h.
uint16_t store_on_f(Rig& rig, Slot slot);

// The deepest chains of calls the requests make, on a fresh rig: five
// directories deep, a pending current directory of that depth, a file read
// through its path record while a disk error on its entry is retried, a new
// entry beside it whose first write fails and is retried, a write that
// grows the file while a disk error on the write of its new size is
// retried, and an update of its entry, found through its path while the
// read of a directory on the way is retried. The driver's stack is marked
// before the requests.
struct DeepestRequests {
    uint16_t bytes_read;
    uint32_t new_ordinal;
    uint16_t bytes_written;
    uint16_t stored;  // update_entry's answer
};
DeepestRequests run_deepest_requests(Rig& rig);

// A host-side stamp that tests can compare.
rfs::Stamp stamp(uint16_t year, uint8_t month, uint8_t day, uint8_t hour, uint8_t minute, uint8_t second);

}  // namespace rootfs_test
