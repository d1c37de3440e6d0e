// The kernel's file layer: open files (host files, devices, raw volumes)
// and the filesystem behind a drive letter. A drive served by a resident
// filesystem driver gets its own Filesystem that far-calls the driver's
// entries; the kernel above this interface stays the same.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace pcsim {

struct DiskFault;

// DOS error codes the kernel returns.
enum DosError : uint16_t {
    kErrNone = 0,
    kErrFunction = 1,
    kErrFileNotFound = 2,
    kErrPathNotFound = 3,
    kErrTooManyOpen = 4,
    kErrAccessDenied = 5,
    kErrInvalidHandle = 6,
    kErrMcbDestroyed = 7,
    kErrNoMemory = 8,
    kErrInvalidBlock = 9,
    kErrBadFormat = 0x0B,
    kErrInvalidAccess = 0x0C,
    kErrInvalidDrive = 0x0F,
    kErrRemoveCurrentDir = 0x10,
    kErrNotSameDevice = 0x11,
    kErrNoMoreFiles = 0x12,
    kErrSeek = 0x19,
    kErrGeneralFailure = 0x1F,
    kErrFileExists = 0x50,
};

// File positions are 32-bit and a seek may go before the start of a file:
// the position wraps (a seek 8 back from 0 answers FFFFFFF8h), as DOS
// answers it. A read there reads what the file holds (a file may pass
// 2 GiB); a write or a zero-byte write past 2 GiB moves and cuts nothing.
constexpr uint32_t kFarthestPosition = 0x7FFFFFFF;
uint32_t seek_target(uint32_t position, uint32_t size, int32_t offset, int whence);

class OpenFile {
public:
    enum Kind { host_file, console, null_device, raw_volume, redirected, driver_file };
    virtual ~OpenFile() = default;
    virtual Kind kind() const = 0;
    bool is_device() const { return kind() == console || kind() == null_device; }
    // Device information word of IOCTL AX=4400h.
    virtual uint16_t device_info() const = 0;
    virtual uint16_t read(uint8_t* buf, uint16_t n, uint16_t& got) = 0;
    virtual uint16_t write(const uint8_t* buf, uint16_t n, uint16_t& put) = 0;
    // Moves to offset + the start (whence 0), the current position (1) or
    // the end (2); the offset is a 32-bit distance, unsigned from the start.
    virtual uint16_t seek(int64_t offset, int whence, uint32_t& position) = 0;
    virtual uint16_t truncate_here() { return kErrNone; }
    virtual uint16_t close() { return kErrNone; }
    // Files whose data a filesystem driver moves take the caller's buffer
    // where it lies in emulated memory (seg:off); the others say so.
    virtual uint16_t read_far(uint16_t, uint16_t, uint16_t, uint16_t& got) { got = 0; return kErrFunction; }
    virtual uint16_t write_far(uint16_t, uint16_t, uint16_t, uint16_t& put) { put = 0; return kErrFunction; }
    // Stores what was written so far (size, time stamp) on the volume.
    virtual uint16_t commit() { return kErrNone; }
    // Time stamp in the packed DOS form (AX=5700h/5701h).
    virtual uint16_t get_time(uint16_t& time, uint16_t& date);
    virtual uint16_t set_time(uint16_t, uint16_t) { return kErrNone; }
    uint8_t access = 2;  // 0 read, 1 write, 2 both
};

// A filesystem behind a drive letter. Paths are the upper-case 8.3
// components below the drive's root.
using Path = std::vector<std::string>;

// One entry of a directory as find first/next hand it out.
struct DirEntry {
    std::string name;        // "NAME.EXT", "." or ".."
    uint8_t attributes = 0;  // 01h read-only, 02h hidden, 04h system, 10h directory, 20h archive
    uint16_t time = 0, date = 0;  // DOS packed time and date
    uint32_t size = 0;
};

// Whether a name, as the 11 characters of a directory entry, matches an
// 11-character search pattern ('?' matches any character), and whether a
// search asking for `wanted` takes an entry with `attributes` (hidden, system
// and directory entries only when asked for).
std::string eleven(const std::string& name);
bool name_matches(const std::string& name, const std::string& pattern11);
inline bool attributes_wanted(uint8_t attributes, uint8_t wanted) { return !((attributes & 0x16) & ~wanted); }

// Where a search stands in a directory, as its transfer area keeps it:
// nothing handed out yet, "." or ".." handed out, or an entry handed out,
// `at` naming that entry's place in the drive's own order, so that the
// search goes on right after it whatever was removed or added meanwhile.
struct SearchPlace {
    enum Step : uint8_t { start = 0, after_dot = 1, after_dot_dot = 2, after_entry = 3 };
    uint8_t step = start;
    uint32_t at = 0;
};

class Filesystem {
public:
    virtual ~Filesystem() = default;
    virtual uint16_t open(const Path& p, uint8_t access, std::shared_ptr<OpenFile>& out) = 0;
    virtual uint16_t create(const Path& p, uint16_t attributes, bool exclusive,
                            std::shared_ptr<OpenFile>& out) = 0;
    virtual uint16_t remove(const Path& p) = 0;
    virtual uint16_t get_attributes(const Path& p, uint16_t& attributes) = 0;
    virtual uint16_t set_attributes(const Path& p, uint16_t attributes) = 0;
    virtual uint16_t make_directory(const Path& p) = 0;
    virtual uint16_t remove_directory(const Path& p) = 0;
    virtual bool is_directory(const Path& p) = 0;
    virtual uint16_t rename(const Path& from, const Path& to) = 0;
    virtual void space(uint64_t& total, uint64_t& free) = 0;
    // The next entry of a directory after `place`, in the drive's order
    // ("." and ".." first below the root), whose name matches the pattern
    // and whose attributes the search takes; `place` moves to it.
    // kErrNoMoreFiles at the end, kErrPathNotFound for a missing directory.
    virtual uint16_t next_match(const Path& dir, const std::string& pattern11, uint8_t attributes,
                                SearchPlace& place, DirEntry& out) = 0;
    // Marks a file read-only for the kernel whatever its host permissions.
    virtual void force_read_only(const Path&) {}
    virtual void set_limit(uint64_t) {}
    virtual std::string host_root() const { return {}; }
    // Host file behind a path (for program loading); empty if none.
    virtual std::string host_path(const Path&) { return {}; }
    // The volume's own units for AH=36h, when it has them.
    virtual bool block_geometry(uint16_t& sectors_per_block, uint16_t& bytes_per_sector, uint16_t& free_blocks,
                                uint16_t& total_blocks) {
        (void)sectors_per_block, (void)bytes_per_sector, (void)free_blocks, (void)total_blocks;
        return false;
    }
};

// Moves a volume's byte position as AH=42h asks: whence 0 from the start, 1
// from `pos`, 2 from the end, which `end()` gives only then (it may have to
// ask the disk). kErrSeek for a place before the start.
template <class End>
uint16_t seek_volume(uint64_t& pos, int64_t offset, int whence, uint32_t& position, End end) {
    int64_t base = whence == 0 ? 0 : whence == 1 ? int64_t(pos) : end();
    int64_t np = base + offset;
    if (np < 0) return kErrSeek;
    pos = uint64_t(np);
    position = uint32_t(pos);
    return kErrNone;
}

std::unique_ptr<Filesystem> make_host_folder_fs(const std::string& dir, int drive);
// Packs a time into the DOS forms of AH=5700h and the search record.
void pack_dos_time(int year, int month, int day, int hour, int minute, int second, uint16_t& time, uint16_t& date);
std::shared_ptr<OpenFile> make_null_device();
std::shared_ptr<OpenFile> make_console_file();
// A redirected standard stream; the kernel serves its reads and writes.
std::shared_ptr<OpenFile> make_redirected_stream();
// A raw volume over a disk image; faults apply to its disk number.
// `status` receives the BIOS status of the last transfer.
std::shared_ptr<OpenFile> make_raw_volume(const std::string& image, int disk,
                                          std::vector<DiskFault>* faults, uint8_t* status,
                                          uint16_t& error);

}  // namespace pcsim
