// Root-volume images on the host: reading, changing and checking them the way
// the resident driver does. The library behind rfstool, and the tool that
// tests of the driver use to build fixtures and to inspect results.
#pragma once

#include "rootfs/ondisk.h"

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace rfs {

enum class Errc {
    io,               // the image could not be read or written
    bad_argument,     // a size, geometry or time the tool cannot use
    not_a_volume,     // block 0 holds no usable header
    damaged,          // the entry chain cannot be trusted for a change
    bad_name,         // not an 8.3 name, or a path that names nothing changeable
    not_found,
    not_a_directory,
    is_a_directory,
    exists,
    no_room,
    read_only,
    not_empty,
    too_deep,         // more ordinals than a directory chain holds
    too_large,        // a file of 4 GiB or more
};

class Error : public std::runtime_error {
public:
    Error(Errc code, const std::string& message) : std::runtime_error(message), code_(code) {}
    Errc code() const { return code_; }

private:
    Errc code_;
};

// ---------------------------------------------------------------- storage

// Where the bytes of a volume live.
class Storage {
public:
    virtual ~Storage() = default;
    virtual uint64_t size() const = 0;
    // Reads n bytes at offset; false when they do not all lie inside the
    // storage or the read fails. Never touches memory beyond out[n - 1].
    virtual bool read(uint64_t offset, void* out, size_t n) = 0;
    // Writes n bytes at offset, inside the storage; throws Error(io).
    virtual void write(uint64_t offset, const void* in, size_t n) = 0;
};

// An image file (or device), read and written in place with pread/pwrite.
class FileStorage final : public Storage {
public:
    static std::unique_ptr<FileStorage> open(const std::string& path, bool writable);
    // Creates or truncates the file and gives it `size` bytes (sparse).
    static std::unique_ptr<FileStorage> create(const std::string& path, uint64_t size);
    ~FileStorage() override;
    FileStorage(const FileStorage&) = delete;
    FileStorage& operator=(const FileStorage&) = delete;

    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* out, size_t n) override;
    void write(uint64_t offset, const void* in, size_t n) override;

private:
    FileStorage(int fd, uint64_t size, std::string path);
    int fd_;
    uint64_t size_;
    std::string path_;
};

// An image held in memory, of fixed size.
class MemoryStorage final : public Storage {
public:
    explicit MemoryStorage(std::vector<uint8_t> bytes) : bytes_(std::move(bytes)) {}
    explicit MemoryStorage(uint64_t size) : bytes_(size) {}
    const std::vector<uint8_t>& bytes() const { return bytes_; }
    std::vector<uint8_t>& bytes() { return bytes_; }

    uint64_t size() const override { return bytes_.size(); }
    bool read(uint64_t offset, void* out, size_t n) override;
    void write(uint64_t offset, const void* in, size_t n) override;

private:
    std::vector<uint8_t> bytes_;
};

// ---------------------------------------------------------------- values

// The attribute bits a file or directory can carry: read-only, hidden,
// system, directory and archive. A volume label is no entry of this volume.
inline constexpr uint16_t entry_attribute_bits =
    attr_read_only | attr_hidden | attr_system | attr_directory | attr_archive;

// An entry's time stamp, as the entry stores it.
struct Stamp {
    uint16_t year = 1980;
    uint8_t month = 1;
    uint8_t day = 1;
    uint8_t hour = 0;
    uint8_t minute = 0;
    uint8_t second = 0;
    bool operator==(const Stamp&) const = default;
};

Stamp stamp_from_time(std::time_t t, bool utc);
// The clock, in local time, unless SOURCE_DATE_EPOCH is set: then that
// moment in UTC, so that images can be made reproducibly.
Stamp stamp_now();
// "YYYY-MM-DD HH:MM[:SS]" (also with a T) taken as it stands, or
// "@SECONDS" since the epoch in UTC. Throws Error(bad_argument).
Stamp parse_stamp(std::string_view text);
std::string format_stamp(const Stamp& stamp);

// One upper-cased 8.3 name as the kernel stores it: "NAME.EXT", or "NAME"
// without an extension. Throws Error(bad_name).
std::string normalize_name(std::string_view name);
// Whether a stored name is exactly what normalize_name makes of it.
bool is_normal_name(std::string_view name);
// A path like DIR/SUB/FILE.TXT or \DIR\FILE, split and normalized; empty
// for the root.
std::vector<std::string> split_path(std::string_view path);

// Text in double quotes, each byte that does not print shown as \xNN: for
// names and values in messages, whatever bytes they hold.
std::string quoted(std::string_view text);

// "block N", as messages name a block.
std::string block_text(uint64_t block);

// Attribute bits as letters, "RHSVDA" with '-' for each clear bit.
std::string format_attributes(uint16_t attributes);
// Letters R, H, S, A (any case) or a number like 0x21. Throws Error(bad_argument).
uint16_t parse_attributes(std::string_view text);

// A size in bytes with an optional K, M, G or T suffix (powers of 1024),
// optionally followed by B or iB. Throws Error(bad_argument).
uint64_t parse_size(std::string_view text);

struct Geometry {
    uint16_t bytes_per_sector = 512;
    uint8_t sectors_per_block = 1;
    uint32_t block_size() const { return uint32_t(bytes_per_sector) * sectors_per_block; }
};

// An entry and the block it begins in.
struct Entry {
    uint32_t block = 0;
    directory_entry record{};

    // The bytes before the NUL (all 13 when there is none).
    std::string name() const;
    bool is_directory() const { return (record.attributes & attr_directory) != 0; }
    uint32_t size() const { return record.size; }
    Stamp stamp() const;
    void set_stamp(const Stamp& stamp);
    // Whether the entry counts among the entries of the directory whose
    // entry block is `directory` (0: the root), comparing all 64 bits.
    bool in_directory(uint32_t directory) const
    {
        return record.parent_high == 0 && record.parent == directory;
    }
    uint32_t used_blocks(uint32_t block_shift) const { return rfs::used_blocks(record.size, block_shift); }
};

// An entry with its ordinal in its directory. The root is represented by
// block 0, the directory attribute and no ordinal.
struct Listed {
    uint32_t ordinal = chain_end;
    Entry entry;
    bool is_root() const { return entry.block == 0; }
};

// ---------------------------------------------------------------- judging records

// Whether a name is one of DOS's device names (CON, PRN, AUX, NUL, CLOCK$,
// COM1 to COM4, LPT1 to LPT3), with any extension: DOS opens the device, in
// any folder, and never the file.
bool is_device_name(std::string_view name);
bool stamp_in_range(const directory_entry& r);
// The name bytes before the NUL, or nothing when there is no NUL.
std::optional<std::string> terminated_name(const directory_entry& r);
// An upper-case 8.3 name with only zeros behind its NUL.
bool name_sound(const directory_entry& r);
// An 8.3 name made of what can be kept of a damaged one: upper case, the
// characters an 8.3 name allows, 8 before the dot and 3 after. Empty when
// nothing is left of the base.
std::string salvaged_name(const std::string& raw);
// How many of an entry record's fields do not look like those of an entry
// at `block` of a volume of `total` blocks: name, attributes, time stamp,
// next, size, parent and reserved bytes each count once. The high halves
// of next and size, which nothing follows, count too (once) unless the
// chain itself leads to the record.
int implausible_fields(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift, bool linked);
// Whether a record the chain leads to is an entry, for the checker and for
// repair alike: a sound name is enough, and so is a single field out of
// place, which one stray write leaves behind. A zeroed block (a new entry
// whose link reached the disk before it did) has two, file data more.
bool taken_for_entry(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift);
// Why taken_for_entry refuses a record, for messages: "an all-zero record"
// or "N fields out of place".
std::string no_entry_reason(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift);
// Whether a record that nothing links to, found by searching the volume,
// is taken for an entry (see records.cpp).
bool found_entry(const directory_entry& r, uint32_t block, uint64_t total, uint32_t shift);

// ---------------------------------------------------------------- scanning

enum class Severity { error, warning };

struct Finding {
    Severity severity;
    uint64_t block;        // where the violation lies (0 for the header)
    std::string message;
};

// What one pass over block 0 and the entry chain found: every entry that
// could be reached, in chain order, and every violation of the format.
struct Scan {
    volume_header header{};
    uint64_t image_size = 0;
    bool header_readable = false;
    bool signature_ok = false;
    bool geometry_ok = false;
    uint32_t block_shift = 0;
    // No violation that makes the placement of entries untrustworthy:
    // header, geometry, size, chain order, overlaps, readability.
    bool structure_sound = false;
    std::vector<Entry> entries;
    std::vector<Finding> findings;  // sorted by block

    uint32_t block_size() const { return uint32_t(1) << block_shift; }
    size_t count(Severity severity) const;
};

Scan scan_volume(Storage& storage);

// ---------------------------------------------------------------- block map

enum class BlockUse : uint8_t { free, header, directory, file_entry, data, overlap };

// A run of blocks with one use, in block order; `entry` indexes
// Scan::entries for entry and data runs.
struct Region {
    uint64_t first;
    uint64_t count;
    BlockUse use;
    size_t entry = SIZE_MAX;
};

// The whole volume (up to total_blocks) as runs: header, entries, their
// data, free room, and the blocks two entries both claim.
std::vector<Region> block_regions(const Scan& scan);

// A picture cell that stands for one or more blocks.
enum class Cell : uint8_t { free, data, partly_free, file_entry, directory, header, overlap };

// The cell that shows a block of this use.
Cell cell_of(BlockUse use);

// The volume drawn into `cells` cells of blocks_per_cell blocks each (the
// smallest count that covers the volume); each cell shows the most telling
// use among its blocks, in the order of the enumeration (overlap wins).
std::vector<Cell> block_cells(const Scan& scan, uint64_t cells, uint64_t& blocks_per_cell);

// ---------------------------------------------------------------- formatting

// Why a volume of total_blocks blocks of this geometry cannot be served,
// or an empty string.
std::string geometry_problem(const Geometry& geometry, uint64_t total_blocks);

// When total_blocks blocks fill the image exactly under a geometry that
// differs from the header's in one field, but not under the header's own,
// that field is suspect: the fields and the values that would fit, as
// text ("sectors_per_block 2 (1 fits)"), or empty. `fit` gets the first
// geometry that fits.
std::string suspect_geometry(const volume_header& header, uint64_t image_size, Geometry* fit = nullptr);

// Writes an empty volume: block 0 zeroed, the header with first_entry 0 and
// the signature. The storage must hold total_blocks blocks.
void format_volume(Storage& storage, uint32_t total_blocks, const Geometry& geometry);

// Creates (or truncates) an image file of size_bytes, a multiple of the
// block size, and formats it.
void format_image(const std::string& path, uint64_t size_bytes, const Geometry& geometry);

// ---------------------------------------------------------------- repair

struct RepairOptions {
    // Where entries whose parent names no directory go: a directory path on
    // the volume, made when it is missing. Empty: the root.
    std::string lost_directory;
};

// One change a repair makes: the block it lies in (0 for the header), what
// was wrong there and what is done about it.
struct RepairChange {
    uint64_t block;
    std::string wrong;
    std::string done;
};

// What a repair will write, worked out without writing anything.
struct RepairPlan {
    // Why the volume cannot be repaired at all; nothing is written then.
    std::string refused;
    std::vector<RepairChange> changes;
    // Whole 48-byte entry records, in the order they are written: records
    // of new entries first (unreachable until linked), then the changed
    // records in rising block order, so that the last entry, which links
    // any new one, comes after them. The header, when it changes, last.
    struct Record {
        uint32_t block;
        directory_entry record;
    };
    std::vector<Record> records;
    std::optional<volume_header> header;
    uint32_t block_shift = 0;
    uint64_t bytes_cut = 0;       // file bytes given up by cutting sizes
    size_t entries_relinked = 0;  // lost entries found beyond a break

    bool writes_nothing() const { return records.empty() && !header; }
    // The blocks the writes touch, each once, in rising order.
    std::vector<uint64_t> blocks() const;
};

// Works out the repair of the volume in `storage` with the rules of
// scan_volume. A volume without a single finding gets an empty plan.
RepairPlan plan_repair(Storage& storage, const RepairOptions& options = {});

// Makes the plan's writes in its order: entry records, then the header.
void apply_repair(Storage& storage, const RepairPlan& plan);

// The volume as it will read once the plan is written, without writing.
class PlannedStorage final : public Storage {
public:
    PlannedStorage(Storage& inner, const RepairPlan& plan);
    uint64_t size() const override { return inner_.size(); }
    bool read(uint64_t offset, void* out, size_t n) override;
    void write(uint64_t offset, const void* in, size_t n) override;

private:
    struct Patch {
        uint64_t offset;
        std::vector<uint8_t> bytes;
    };
    Storage& inner_;
    std::vector<Patch> patches_;
};

// Appends to the host file `path` each block the plan will change, as it
// is now: the block number in 8 little-endian bytes, the byte count in 4,
// then the bytes of the whole block. Undo by writing the records back,
// from the last to the first. Flushed to the disk before it returns.
void write_repair_backup(Storage& storage, const RepairPlan& plan, const std::string& path);

// ---------------------------------------------------------------- the volume

struct NewFile {
    uint16_t attributes = attr_archive;  // what the driver leaves after the file is written and closed
    Stamp stamp;
};

// Fills out[0..n) with the file's bytes from offset on.
using DataSource = std::function<void(uint64_t offset, uint8_t* out, size_t n)>;
using DataSink = std::function<void(const uint8_t* data, size_t n)>;

class Volume {
public:
    // Scans the volume; throws Error(not_a_volume) when block 0 has no
    // signature or no usable geometry. A damaged chain is kept as far as it
    // could be followed: reading works on that, changing refuses.
    explicit Volume(Storage& storage);

    const Scan& scan() const { return scan_; }
    const volume_header& header() const { return scan_.header; }
    uint32_t block_size() const { return scan_.block_size(); }
    uint32_t block_shift() const { return scan_.block_shift; }
    uint32_t total_blocks() const { return scan_.header.total_blocks; }
    const std::vector<Entry>& entries() const { return scan_.entries; }

    // Block 0 and every block of every entry.
    uint64_t used_blocks() const;
    uint64_t free_blocks() const;
    // Free blocks behind the last entry: the only room a new entry can use.
    uint64_t room_at_end() const;
    // The first block behind the last entry, where the next entry goes.
    uint64_t next_entry_block() const;

    // The entry a path names; the root for an empty path. Throws not_found
    // or not_a_directory (for a file used as a directory).
    Listed lookup(std::string_view path) const;
    // The entries of a directory (0: the root), in ordinal order.
    std::vector<Listed> list(uint32_t directory) const;

    void read_file(const Entry& entry, const DataSink& sink) const;
    std::vector<uint8_t> read_file(std::string_view path) const;

    // Changes, made as the driver makes them. Each checks everything before
    // it writes, so a refused change leaves the image unchanged.
    //
    // A new entry goes behind the last entry of the chain, its data into
    // the blocks right behind it. A null source leaves the data blocks as
    // they are (useful for large sparse fixtures). `gap` free blocks are
    // left between the last entry and the new one: room the last entry's
    // file can grow into.
    Listed add_file(std::string_view path, uint32_t size, const DataSource& source, const NewFile& file,
                    uint32_t gap = 0);
    Listed add_file(std::string_view path, std::span<const uint8_t> data, const NewFile& file);
    Listed make_directory(std::string_view path, const Stamp& stamp, uint32_t gap = 0);
    // Unlinks an entry; its blocks become free, nothing is erased. A
    // read-only entry or a directory needs force. A non-empty directory also
    // needs leave_orphans: its entries stay in the chain, out of reach.
    void remove(std::string_view path, bool force, bool leave_orphans = false);
    // Removes an empty directory.
    void remove_directory(std::string_view path);

private:
    struct Place {
        uint32_t directory;
        std::string name;
    };
    // The entries of one directory: how many, and the first with each name.
    struct Children {
        std::unordered_map<std::string, size_t> by_name;  // index into entries()
        uint32_t count = 0;
    };
    Children& children(uint32_t directory) const;
    const Entry* child(uint32_t directory, const std::string& name) const;
    // The entry the first `depth` names lead to; null for the root.
    const Entry* resolve(const std::vector<std::string>& names, size_t depth) const;
    Place place_new_entry(std::string_view path) const;
    Listed append(const Place& place, directory_entry record, const DataSource& source, uint32_t gap);
    void unlink(size_t index);
    size_t index_of(uint32_t block) const;
    void require_sound() const;
    void write_entry(const Entry& entry);
    void write_header();

    Storage& storage_;
    Scan scan_;
    // Built on first use and kept up by append, so that filling a directory
    // with many entries costs no walk over all of them for each; dropped by
    // an unlink.
    mutable std::unordered_map<uint32_t, Children> children_;
    mutable bool children_built_ = false;
};

}  // namespace rfs
