// A drive served by a resident filesystem driver: every file and directory
// operation becomes far calls of the driver's request entries, with the
// records the driver reads and fills laid out in the kernel's memory.
#include <algorithm>
#include <cstring>
#include <map>

#include "kernel/kernel.h"

namespace pcsim {

namespace {

// Request entries, by slot.
enum Slot : int {
    set_directory = 0, get_directory = 1, prepare_volume = 2, get_free_space = 3, get_entry_name = 4,
    get_entry_info = 5, get_entry_block = 6, read_file = 7, rename_entry = 8, write_file = 9,
    commit_size = 10, create_file = 11, create_directory = 12, touch_entry = 13, update_entry = 14,
    set_entry_info = 15, remove_entry = 16, take_last_error = 21,
};

// Lookup results and the codes the driver itself sets.
constexpr uint16_t kNoSuchOrdinal = 0xFFFE;
constexpr uint16_t kLookupFailed = 0xFFFD;
constexpr uint8_t kDriverNoEntry = 0x0E;
constexpr uint8_t kDriverNoRoom = 0x60;
constexpr uint32_t kChainEnd = 0xFFFFFFFFu;
constexpr size_t kChainOrdinals = 6;  // 7 slots, the last one the terminator

// Records handed to the driver, at these offsets of the kernel's segment.
constexpr uint16_t kChainOff = kScratchOff + 0x00;    // 28-byte directory chain
constexpr uint16_t kNameOff = kScratchOff + 0x20;     // 13-byte name buffer
constexpr uint16_t kNamePtrOff = kScratchOff + 0x30;  // far pointer to it
constexpr uint16_t kInfoOff = kScratchOff + 0x34;     // 14-byte info record
constexpr uint16_t kSpaceOff = kScratchOff + 0x44;    // 7-byte free-space record
constexpr uint16_t kPosOff = kScratchOff + 0x50;      // 32-bit file position
constexpr uint16_t kPathPtrOff = kScratchOff + 0x54;  // far pointer to a path record
constexpr uint16_t kBufPtrOff = kScratchOff + 0x58;   // far pointer to the data
constexpr uint16_t kNewNameOff = kScratchOff + 0x60;  // 13-byte name for create and rename
// Open-file records, 64 bytes each at offset 0 of their own segment:
// entry block 04h, size 08h, committed size 10h, path record 18h, and the
// date and time records for update_entry at 38h and 3Ch.
constexpr uint16_t kRecordsOff = 0x0300;
constexpr uint16_t kRecordSeg0 = uint16_t(kKernelSeg + kRecordsOff / 16);
constexpr uint16_t kRecordBytes = 0x40;
constexpr uint16_t kDateOff = 0x38, kTimeOff = 0x3C;

using Chain = std::vector<uint32_t>;

struct Info {
    uint32_t size = 0;
    uint16_t attributes = 0;
    uint16_t time = 0, date = 0;  // packed DOS form
    uint8_t record[14] = {};      // the info record as the driver filled it
};

}  // namespace

class DriverFile;

// Everything about one mounted drive; open files keep it alive after an
// unmount so that their handles fail cleanly instead of dangling.
class DriverVolume {
public:
    DriverVolume(Kernel& k, int drive, const RegisteredFilesystem& fs)
        : k_(k), drive_(drive), fs_(fs) {}

    Kernel& k_;
    int drive_;
    RegisteredFilesystem fs_;
    bool mounted_ = true;
    bool prepared_ = false;
    bool chain_known_ = false;     // whether the driver's current directory is current_
    Chain current_;
    std::vector<DriverFile*> open_;
    // Names by ordinal of the directories listed, with each entry's info
    // once the driver gave it. The kernel's own changes update them: a new
    // entry is added, a removed one taken out (the ordinals behind it move
    // down, as the driver's do), a renamed one renamed, and an entry whose
    // size, time or attributes the driver stored forgets its info.
    struct Listing {
        std::vector<std::string> names;
        std::vector<Info> infos;
        std::vector<uint8_t> known;   // whether infos[i] holds the driver's answer
        std::vector<uint32_t> blocks;  // each entry's block once asked (0: not yet)
        void push(const std::string& name, const Info* info, uint32_t block = 0) {
            names.push_back(name);
            infos.push_back(info ? *info : Info{});
            known.push_back(info != nullptr);
            blocks.push_back(block);
        }
        void erase(uint32_t ordinal) {
            names.erase(names.begin() + ordinal);
            infos.erase(infos.begin() + ordinal);
            known.erase(known.begin() + ordinal);
            blocks.erase(blocks.begin() + ordinal);
        }
        void insert(uint32_t ordinal, const std::string& name) {
            names.insert(names.begin() + ordinal, name);
            infos.insert(infos.begin() + ordinal, Info{});
            known.insert(known.begin() + ordinal, 0);
            blocks.insert(blocks.begin() + ordinal, 0);
        }
    };
    std::map<Chain, Listing> listings_;
    // The free-space record, kept until a request that may change it.
    struct Space {
        uint16_t total_blocks = 0, bytes_per_sector = 0, free_blocks = 0, sectors_per_block = 0;
    };
    std::optional<Space> space_;
    Space scratch_space_;

    const uint8_t& m(uint16_t off) const { return k_.mem[linear(kKernelSeg, off)]; }
    void put16(uint16_t seg, uint16_t off, uint16_t v) { k_.cpu.write16(seg, off, v); }
    void put32(uint16_t seg, uint16_t off, uint32_t v) {
        put16(seg, off, uint16_t(v));
        put16(seg, uint16_t(off + 2), uint16_t(v >> 16));
    }
    uint16_t get16(uint16_t seg, uint16_t off) const {
        return uint16_t(k_.mem[linear(seg, off)] | k_.mem[linear(seg, uint16_t(off + 1))] << 8);
    }
    uint32_t get32(uint16_t seg, uint16_t off) const {
        return get16(seg, off) | uint32_t(get16(seg, uint16_t(off + 2))) << 16;
    }

    // One far call of an entry on the kernel's stack, with the driver's own
    // prefix current so that the handles it opened are its own.
    bool call(int slot, Machine::Regs& r) {
        uint16_t seg = fs_.entry_segment[slot], off = fs_.entry_offset[slot];
        if (!mounted_ || (!seg && !off)) return false;
        r.ds = r.es = kKernelSeg;
        k_.stats.driver_calls[uint8_t(slot)]++;
        if (slot == write_file || slot == commit_size || slot == create_file || slot == create_directory ||
            slot == touch_entry || slot == update_entry || slot == remove_entry)
            space_.reset();
        uint16_t caller = k_.current_psp;
        if (k_.driver_requests++ == 0) k_.driver_requester = caller;
        if (fs_.psp) k_.current_psp = fs_.psp;
        bool ok = k_.cpu.far_call(seg, off, r, kKernelSeg, uint16_t(kKernelStackTop - k_.cpu.depth() * 0x100));
        // A program ended during the request has made its parent current.
        if (!k_.ending_psp || k_.ending_psp != caller) k_.current_psp = caller;
        if (--k_.driver_requests == 0) {
            k_.driver_request_done();
            if (k_.abort_pending) {
                // Abort at a critical error: the request is over, and so is
                // whoever made it.
                k_.abort_pending = false;
                if (k_.current_psp == k_.root_psp) k_.request_aborted = true;
                k_.terminate(0, 2);
            }
        }
        if (!ok) {
            // A request cut short (Abort at a critical error, the watchdog)
            // leaves the driver's walk where it stopped: the next request
            // prepares the volume again and nothing read before is kept.
            chain_known_ = prepared_ = false;
            listings_.clear();
            space_.reset();
        }
        return ok;
    }
    uint16_t call_ax(int slot, Machine::Regs r) { return call(slot, r) ? r.ax : 0xFFFF; }

    // The driver's error byte, taken (and so cleared) after every failure.
    uint8_t last_error() {
        Machine::Regs r;
        return call(take_last_error, r) ? uint8_t(r.ax) : uint8_t(kErrGeneralFailure);
    }
    uint16_t failure(uint16_t fallback) {
        uint8_t e = last_error();
        if (e == 0) return fallback;
        if (e == kDriverNoEntry) return kErrFileNotFound;
        if (e == 0x0D) return kErrGeneralFailure;  // the volume header came back short
        return e;
    }
    uint16_t lookup_failure(uint16_t code) {
        chain_known_ = false;
        return failure(code == kNoSuchOrdinal ? uint16_t(kErrFileNotFound) : uint16_t(kErrPathNotFound));
    }

    uint16_t prepare() {
        if (!mounted_) return kErrInvalidDrive;
        if (prepared_) return kErrNone;
        Machine::Regs r;
        r.bx = uint16_t(drive_);
        if (call_ax(prepare_volume, r) != 0) return failure(kErrGeneralFailure);
        prepared_ = true;
        return kErrNone;
    }

    void set_chain(const Chain& chain) {
        if (chain_known_ && chain == current_) return;
        for (size_t i = 0; i < 7; ++i) put32(kKernelSeg, uint16_t(kChainOff + 4 * i), i < chain.size() ? chain[i] : kChainEnd);
        Machine::Regs r;
        r.bx = uint16_t(drive_);
        r.dx = kKernelSeg;
        r.ax = kChainOff;
        chain_known_ = call(set_directory, r);
        current_ = chain;
    }

    // BL the drive, DX:AX an ordinal: how the entries name an entry.
    Machine::Regs ordinal_regs(uint32_t ordinal) const {
        Machine::Regs r;
        r.bx = uint16_t(drive_);
        r.ax = uint16_t(ordinal);
        r.dx = uint16_t(ordinal >> 16);
        return r;
    }

    // Name of an ordinal of the current directory: 0, FFFEh or FFFDh.
    uint16_t name_of(uint32_t ordinal, std::string& name) {
        k_.cpu.fill(kKernelSeg, kNameOff, 0, 13);
        put16(kKernelSeg, kNamePtrOff, kNameOff);
        put16(kKernelSeg, kNamePtrOff + 2, kKernelSeg);
        Machine::Regs r = ordinal_regs(ordinal);
        r.cx = kNamePtrOff;
        uint16_t code = call_ax(get_entry_name, r);
        if (code == 0) name.assign(reinterpret_cast<const char*>(&m(kNameOff)), strnlen(reinterpret_cast<const char*>(&m(kNameOff)), 13));
        return code;
    }

    uint16_t info_of(uint32_t ordinal, Info& info) {
        k_.cpu.fill(kKernelSeg, kInfoOff, 0, 14);
        Machine::Regs r = ordinal_regs(ordinal);
        r.cx = kInfoOff;
        uint16_t code = call_ax(get_entry_info, r);
        if (code != 0) return code;
        info.size = get32(kKernelSeg, kInfoOff);
        uint16_t year_day = get16(kKernelSeg, kInfoOff + 8);
        pack_dos_time(year_day & 0x7FF, m(kInfoOff + 10) & 0x0F, year_day >> 11, m(kInfoOff + 7) & 0x1F,
                      m(kInfoOff + 6) & 0x3F, m(kInfoOff + 5) & 0x3F, info.time, info.date);
        info.attributes = get16(kKernelSeg, kInfoOff + 12);
        memcpy(info.record, &m(kInfoOff), sizeof info.record);
        return 0;
    }

    // The whole listing of a directory, read through slot 4 (kept when the
    // name cache is on). For a search, the entries whose names match the
    // pattern are asked for their information and block right when their
    // names come: the driver is at that entry then, so the walk that gives
    // the names gives those too.
    uint16_t listing(const Chain& dir, Listing*& out, const std::string* pattern11 = nullptr) {
        auto it = listings_.find(dir);
        if (it != listings_.end()) { out = &it->second; return kErrNone; }
        set_chain(dir);
        Listing l;
        for (uint32_t ordinal = 0;; ++ordinal) {
            std::string name;
            uint16_t code = name_of(ordinal, name);
            if (code == kNoSuchOrdinal) break;
            if (code != 0) return lookup_failure(code);
            l.push(name, nullptr);
            if (pattern11 && name_matches(name, *pattern11)) {
                Info info;
                if (info_of(ordinal, info) == 0) {
                    l.infos.back() = info;
                    l.known.back() = 1;
                }
                Machine::Regs r = ordinal_regs(ordinal);
                if (call(get_entry_block, r)) {
                    l.blocks.back() = uint32_t(r.dx) << 16 | r.ax;
                    if (!l.blocks.back()) last_error();
                }
            }
            // A chain that never ends is a damaged volume, not a directory.
            if (ordinal == 0xFFFF) return kErrGeneralFailure;
        }
        if (!k_.cfg.driver_name_cache) {
            scratch_ = std::move(l);
            out = &scratch_;
            return kErrNone;
        }
        out = &(listings_[dir] = std::move(l));
        return kErrNone;
    }
    Listing scratch_;

    // Ordinal of a name in a directory; kErrFileNotFound when none has it.
    uint16_t ordinal_of(const Chain& dir, const std::string& name, uint32_t& ordinal, bool whole_listing) {
        if (k_.cfg.driver_name_cache || whole_listing) {
            Listing* l = nullptr;
            if (uint16_t e = listing(dir, l)) return e;
            for (size_t i = 0; i < l->names.size(); ++i)
                if (l->names[i] == name) { ordinal = uint32_t(i); return kErrNone; }
            return kErrFileNotFound;
        }
        // Without the cache: read names only until the one sought.
        set_chain(dir);
        for (uint32_t i = 0; i <= 0xFFFF; ++i) {
            std::string n;
            uint16_t code = name_of(i, n);
            if (code == kNoSuchOrdinal) return kErrFileNotFound;
            if (code != 0) return lookup_failure(code);
            if (n == name) { ordinal = i; return kErrNone; }
        }
        return kErrGeneralFailure;
    }

    // The info of an ordinal of a directory: from the listing when the
    // driver gave it before, else asked for (and kept when the directory is
    // listed).
    uint16_t info_at(const Chain& dir, uint32_t ordinal, Info& info) {
        auto it = listings_.find(dir);
        bool listed = it != listings_.end() && ordinal < it->second.names.size();
        if (listed && it->second.known[ordinal]) {
            info = it->second.infos[ordinal];
            return kErrNone;
        }
        set_chain(dir);
        if (uint16_t code = info_of(ordinal, info)) return lookup_failure(code);
        if (listed) {
            it->second.infos[ordinal] = info;
            it->second.known[ordinal] = 1;
        }
        return kErrNone;
    }

    // The block of an ordinal of a directory (listed as `l`): a number that
    // names the entry for as long as it exists, and that rises along a
    // directory's ordinals as the chain does.
    uint16_t block_at(const Chain& dir, Listing& l, uint32_t ordinal, uint32_t& block) {
        if (ordinal < l.blocks.size() && l.blocks[ordinal]) {
            block = l.blocks[ordinal];
            return kErrNone;
        }
        set_chain(dir);
        Machine::Regs r = ordinal_regs(ordinal);
        if (!call(get_entry_block, r)) return kErrGeneralFailure;
        block = uint32_t(r.dx) << 16 | r.ax;
        if (block == 0) return failure(kErrFileNotFound);
        if (ordinal < l.blocks.size()) l.blocks[ordinal] = block;
        return kErrNone;
    }
    // The first ordinal of a listed directory whose entry lies behind
    // `block` (the number of entries when none does). The blocks known
    // already narrow it down; the others are asked for, nearest first.
    uint16_t first_after(const Chain& dir, Listing& l, uint32_t block, uint32_t& ordinal) {
        uint32_t n = uint32_t(l.names.size()), lo = 0, hi = n;
        for (uint32_t i = 0; i < n; ++i) {
            if (!l.blocks[i]) continue;
            if (l.blocks[i] == block) {
                ordinal = i + 1;  // the entry itself: what follows it comes next
                return kErrNone;
            }
            if (l.blocks[i] < block) lo = i + 1;
            else { hi = i; break; }
        }
        // Between lo and hi every block is unknown: galloping from lo, then
        // halving, since the entry handed out last has mostly just gone.
        for (uint32_t step = 1; lo < hi; step *= 2) {
            uint32_t probe = std::min(hi - 1, lo + step - 1), b;
            if (uint16_t e = block_at(dir, l, probe, b)) return e;
            if (b > block) {
                hi = probe;
                break;
            }
            lo = probe + 1;
        }
        while (lo < hi) {
            uint32_t mid = lo + (hi - lo) / 2, b;
            if (uint16_t e = block_at(dir, l, mid, b)) return e;
            if (b > block) hi = mid;
            else lo = mid + 1;
        }
        ordinal = lo;
        return kErrNone;
    }

    // The chain of ordinals of a directory path.
    uint16_t directory_chain(const Path& p, size_t count, Chain& chain) {
        if (uint16_t e = prepare()) return e;
        chain.clear();
        if (count > kChainOrdinals) return kErrPathNotFound;
        for (size_t i = 0; i < count; ++i) {
            uint32_t ordinal;
            uint16_t e = ordinal_of(chain, p[i], ordinal, false);
            if (e) return e == kErrFileNotFound ? uint16_t(kErrPathNotFound) : e;
            Info info;
            if (uint16_t e2 = info_at(chain, ordinal, info)) return e2;
            if (!(info.attributes & 0x10)) return kErrPathNotFound;
            chain.push_back(ordinal);
        }
        return kErrNone;
    }

    // Finds the last component of a path: its directory, ordinal and info.
    uint16_t find(const Path& p, Chain& dir, uint32_t& ordinal, Info& info) {
        if (p.empty()) return kErrAccessDenied;
        if (uint16_t e = directory_chain(p, p.size() - 1, dir)) return e;
        if (uint16_t e = ordinal_of(dir, p.back(), ordinal, false)) return e;
        return info_at(dir, ordinal, info);
    }

    void forget_listings() { listings_.clear(); }
    // A new entry of a directory at this ordinal (the driver puts it into
    // free room anywhere along its chain): the entries from there on move
    // up one ordinal, and so do the chains of the directories among them.
    // With no name given, the directory's own listing is dropped.
    void entry_inserted(const Chain& dir, uint32_t ordinal, const std::string* name);
    void name_changed(const Chain& dir, uint32_t ordinal, const std::string& name) {
        auto it = listings_.find(dir);
        if (it != listings_.end() && ordinal < it->second.names.size()) it->second.names[ordinal] = name;
    }
    // The driver stored something of this entry's info: asked again when needed.
    void info_changed(const Chain& dir, uint32_t ordinal) {
        auto it = listings_.find(dir);
        if (it != listings_.end() && ordinal < it->second.known.size()) it->second.known[ordinal] = 0;
    }
    void entry_removed(const Chain& dir, uint32_t ordinal);

    bool is_open(const Chain& dir, uint32_t ordinal) const;

    void stamp_now(uint16_t seg) {
        Kernel::DateTime t = k_.now();
        stamp_records(seg, t.year, t.month, t.day, t.hour, t.minute, t.second);
    }
    void stamp_records(uint16_t seg, int year, int month, int day, int hour, int minute, int second) {
        put16(seg, kDateOff, uint16_t((year & 0x7FF) | day << 11));
        const uint8_t month_byte[2] = {uint8_t(month), 0};
        k_.cpu.write(seg, kDateOff + 2, month_byte, 2);
        const uint8_t time[4] = {0, uint8_t(second), uint8_t(minute), uint8_t(hour)};
        k_.cpu.write(seg, kTimeOff, time, 4);
    }
    void write_name(uint16_t off, const std::string& name) {
        k_.cpu.fill(kKernelSeg, off, 0, 13);
        k_.cpu.write(kKernelSeg, off, name.data(), std::min<size_t>(name.size(), 12));
    }
};

// An open file: its record in the kernel's memory and where it stands.
class DriverFile : public OpenFile {
public:
    DriverFile(std::shared_ptr<DriverVolume> v, int slot, Chain dir, uint32_t ordinal, const Info& info,
               uint32_t block)
        : v_(std::move(v)), slot_(slot), dir_(std::move(dir)), ordinal_(ordinal), size_(info.size),
          time_(info.time), date_(info.date) {
        v_->k_.cpu.fill(seg(), 0, 0, kRecordBytes);
        v_->put32(seg(), 0x04, block);
        v_->put32(seg(), 0x08, size_);
        v_->put32(seg(), 0x10, size_);
        write_path();
        v_->open_.push_back(this);
    }
    ~DriverFile() override {
        release();
    }
    Kind kind() const override { return driver_file; }
    uint16_t device_info() const override { return uint16_t((written_ ? 0 : 0x40) | (v_->drive_ & 0x3F)); }

    uint16_t seg() const { return uint16_t(kRecordSeg0 + slot_ * (kRecordBytes / 16)); }
    const Chain& dir() const { return dir_; }
    uint32_t ordinal() const { return ordinal_; }
    // The entry of an earlier ordinal in a directory on this file's path went.
    void entry_removed(const Chain& dir, uint32_t ordinal) { entry_moved(dir, ordinal, false); }
    // A new entry at an ordinal at or before one on this file's path.
    void entry_inserted(const Chain& dir, uint32_t ordinal) { entry_moved(dir, ordinal, true); }
    void entry_moved(const Chain& dir, uint32_t ordinal, bool inserted) {
        Chain full = dir_;
        full.push_back(ordinal_);
        if (full.size() <= dir.size() || !std::equal(dir.begin(), dir.end(), full.begin())) return;
        if (inserted && full[dir.size()] >= ordinal) ++full[dir.size()];
        if (!inserted && full[dir.size()] > ordinal) --full[dir.size()];
        ordinal_ = full.back();
        full.pop_back();
        dir_ = full;
        write_path();
    }

    uint16_t read(uint8_t* buf, uint16_t n, uint16_t& got) override {
        // For program loading: through a kernel block the driver can reach.
        got = 0;
        uint16_t largest;
        int err;
        uint16_t block = v_->k_.mem_alloc(uint16_t((n + 15) / 16 + 1), 8, largest, err);
        if (!block) return kErrNoMemory;
        uint16_t e = read_far(block, 0, n, got);
        memcpy(buf, &v_->k_.mem[linear(block, 0)], got);
        v_->k_.mem_free(block);
        return e;
    }
    uint16_t read_far(uint16_t seg, uint16_t off, uint16_t n, uint16_t& got) override {
        got = 0;
        if (!v_->mounted_) return kErrInvalidHandle;
        if (pos_ >= size_) return kErrNone;
        while (got < n) {
            // FFFFh is the failure answer, so no single request asks for it.
            uint16_t ask = uint16_t(std::min<uint32_t>(n - got, 0xFFFE));
            uint16_t r = transfer(read_file, seg, uint16_t(off + got), ask);
            if (r == 0xFFFF) return v_->failure(kErrGeneralFailure);
            got = uint16_t(got + r);
            pos_ += r;
            if (r < ask) break;
        }
        return kErrNone;
    }
    uint16_t write(const uint8_t*, uint16_t, uint16_t& put) override { put = 0; return kErrFunction; }
    uint16_t write_far(uint16_t seg, uint16_t off, uint16_t n, uint16_t& put) override {
        put = 0;
        if (!v_->mounted_) return kErrInvalidHandle;
        if (pos_ > kFarthestPosition) return kErrNone;
        // A write the room behind the file cannot take is tried again with
        // half as much, so the file fills its room and the write comes up
        // short, as on a full disk.
        uint16_t ask = n;
        while (put < n && ask > 0) {
            ask = uint16_t(std::min<uint32_t>({uint32_t(ask), uint32_t(n - put), 0xFFFEu}));
            uint16_t r = transfer(write_file, seg, uint16_t(off + put), ask);
            if (r == 0xFFFF) return v_->failure(kErrGeneralFailure);
            if (r == 0) {
                uint8_t e = v_->last_error();
                if (e != kDriverNoRoom) return e ? uint16_t(e) : uint16_t(kErrGeneralFailure);
                ask = uint16_t(ask / 2);
                continue;
            }
            put = uint16_t(put + r);
            grow_to(pos_ + r);
            if (r < ask) break;
        }
        return kErrNone;
    }
    uint16_t seek(int64_t offset, int whence, uint32_t& position) override {
        pos_ = seek_target(pos_, size_, int32_t(offset), whence);
        position = pos_;
        return kErrNone;
    }
    uint16_t truncate_here() override {
        if (!v_->mounted_) return kErrInvalidHandle;
        if (pos_ > kFarthestPosition) return kErrNone;
        if (pos_ > size_) {
            // Growing: a write of nothing at the new end asks whether the
            // room behind the file reaches that far.
            if (transfer(write_file, 0, 0, 0) == 0 && v_->last_error() == kDriverNoRoom) return kErrNone;
        }
        size_ = pos_;
        pos_ = pos_;
        v_->put32(seg(), 0x08, size_);
        written_ = true;
        return kErrNone;
    }
    uint16_t commit() override {
        if (!v_->mounted_ || !written_) return kErrNone;
        v_->put32(seg(), 0x10, size_);
        Machine::Regs r;
        r.bx = seg();
        uint16_t code = v_->call_ax(commit_size, r);
        v_->info_changed(dir_, ordinal_);
        if (code != 0) return v_->failure(kErrGeneralFailure);
        return kErrNone;
    }
    // Created over: the file is empty at once, in its entry and for every
    // open of it (each keeps its own end of the file otherwise, as DOS
    // does), and what is written into it from now on is what stays.
    uint16_t make_empty() {
        for (DriverFile* f : v_->open_)
            if (f->dir_ == dir_ && f->ordinal_ == ordinal_) {
                f->size_ = 0;
                v_->put32(f->seg(), 0x08, 0);
            }
        written_ = true;
        return store();
    }
    uint16_t close() override {
        uint16_t e = store();
        release();
        return e;
    }
    uint16_t get_time(uint16_t& time, uint16_t& date) override {
        time = time_;
        date = date_;
        return kErrNone;
    }
    uint16_t set_time(uint16_t time, uint16_t date) override {
        time_ = time;
        date_ = date;
        time_set_ = true;
        return kErrNone;
    }

private:
    void write_path() {
        uint16_t s = seg();
        const uint8_t start[4] = {uint8_t(v_->drive_), 0, 0, 0};
        v_->k_.cpu.write(s, 0x18, start, 4);
        Chain full = dir_;
        full.push_back(ordinal_);
        for (size_t i = 0; i < 7; ++i) v_->put32(s, uint16_t(0x1C + 4 * i), i < full.size() ? full[i] : kChainEnd);
    }
    void grow_to(uint32_t end) {
        pos_ = end;
        if (end > size_) size_ = end;
        v_->put32(seg(), 0x08, size_);
        written_ = true;
    }
    // One read_file or write_file request at the current position.
    uint16_t transfer(int slot, uint16_t seg, uint16_t off, uint16_t count) {
        v_->put32(kKernelSeg, kPosOff, pos_);
        v_->put16(kKernelSeg, kPathPtrOff, 0x18);
        v_->put16(kKernelSeg, kPathPtrOff + 2, this->seg());
        v_->put16(kKernelSeg, kBufPtrOff, off);
        v_->put16(kKernelSeg, kBufPtrOff + 2, seg);
        Machine::Regs r;
        r.ax = kPosOff;
        r.bx = kPathPtrOff;
        r.dx = kBufPtrOff;
        r.cx = count;
        r.si = this->seg();
        // The driver reads into the buffer through the kernel, which has
        // dropped whatever translated code the bytes replace.
        return v_->call_ax(slot, r);
    }
    // Size, archive bit and time stamp go into the entry.
    uint16_t store() {
        if (!v_->mounted_ || slot_ < 0 || (!written_ && !time_set_)) return kErrNone;
        uint16_t s = seg();
        v_->put32(s, 0x08, size_);
        if (time_set_)
            v_->stamp_records(s, 1980 + (date_ >> 9), (date_ >> 5) & 15, date_ & 31, time_ >> 11, (time_ >> 5) & 63,
                              (time_ & 31) * 2);
        else
            v_->stamp_now(s);
        Machine::Regs r;
        r.bx = s;
        r.cx = kDateOff;
        r.dx = kTimeOff;
        written_ = time_set_ = false;
        uint16_t code = v_->call_ax(update_entry, r);
        v_->info_changed(dir_, ordinal_);
        if (code != 0) return v_->failure(kErrGeneralFailure);
        return kErrNone;
    }
    void release() {
        if (slot_ < 0) return;
        v_->k_.driver_records &= ~(1u << slot_);
        slot_ = -1;
        auto& open = v_->open_;
        open.erase(std::remove(open.begin(), open.end(), this), open.end());
    }

    std::shared_ptr<DriverVolume> v_;
    int slot_;
    Chain dir_;
    uint32_t ordinal_;
    uint32_t size_;
    uint32_t pos_ = 0;
    uint16_t time_, date_;
    bool written_ = false;
    bool time_set_ = false;
};

void DriverVolume::entry_removed(const Chain& dir, uint32_t ordinal) {
    // The entries behind it in its directory move down one ordinal, and so
    // do the chains of the directories among them; a removed directory's
    // own listings go.
    std::map<Chain, Listing> kept;
    for (auto& [chain, listing] : listings_) {
        bool below = chain.size() > dir.size() && std::equal(dir.begin(), dir.end(), chain.begin());
        if (!below) {
            kept.emplace(chain, std::move(listing));
            continue;
        }
        if (chain[dir.size()] == ordinal) continue;
        Chain moved = chain;
        if (moved[dir.size()] > ordinal) --moved[dir.size()];
        kept.emplace(std::move(moved), std::move(listing));
    }
    listings_ = std::move(kept);
    auto it = listings_.find(dir);
    if (it != listings_.end()) {
        Listing& l = it->second;
        if (ordinal < l.names.size()) {
            l.erase(ordinal);
        } else {
            listings_.erase(it);
        }
    }
    for (DriverFile* f : open_) f->entry_removed(dir, ordinal);
}

void DriverVolume::entry_inserted(const Chain& dir, uint32_t ordinal, const std::string* name) {
    std::map<Chain, Listing> kept;
    for (auto& [chain, listing] : listings_) {
        Chain moved = chain;
        bool below = chain.size() > dir.size() && std::equal(dir.begin(), dir.end(), chain.begin());
        if (below && moved[dir.size()] >= ordinal) ++moved[dir.size()];
        kept.emplace(std::move(moved), std::move(listing));
    }
    listings_ = std::move(kept);
    auto it = listings_.find(dir);
    if (it != listings_.end()) {
        Listing& l = it->second;
        if (name && ordinal <= l.names.size()) {
            l.insert(ordinal, *name);
        } else {
            listings_.erase(it);
        }
    }
    for (DriverFile* f : open_) f->entry_inserted(dir, ordinal);
}

bool DriverVolume::is_open(const Chain& dir, uint32_t ordinal) const {
    for (DriverFile* f : open_)
        if (f->dir() == dir && f->ordinal() == ordinal) return true;
    return false;
}

class DriverFs : public Filesystem {
public:
    DriverFs(Kernel& k, int drive, const RegisteredFilesystem& fs)
        : v_(std::make_shared<DriverVolume>(k, drive, fs)) {}
    ~DriverFs() override { v_->mounted_ = false; }

    uint16_t open(const Path& p, uint8_t access, std::shared_ptr<OpenFile>& out) override {
        Chain dir;
        uint32_t ordinal;
        Info info;
        if (uint16_t e = v_->find(p, dir, ordinal, info)) return e;
        if (info.attributes & 0x18) return kErrAccessDenied;
        if (access != 0 && (info.attributes & 0x01)) return kErrAccessDenied;
        return open_entry(dir, ordinal, info, access, out);
    }
    uint16_t create(const Path& p, uint16_t attributes, bool exclusive, std::shared_ptr<OpenFile>& out) override {
        Chain dir;
        if (uint16_t e = v_->directory_chain(p, p.size() - 1, dir)) return e;
        uint32_t ordinal;
        uint16_t e = v_->ordinal_of(dir, p.back(), ordinal, true);
        if (e == kErrNone) {
            if (exclusive) return kErrFileExists;
            Info info;
            if (uint16_t e2 = v_->info_at(dir, ordinal, info)) return e2;
            if (info.attributes & 0x19) return kErrAccessDenied;
            if (uint16_t e2 = open_entry(dir, ordinal, info, 2, out)) return e2;
            return static_cast<DriverFile&>(*out).make_empty();
        }
        if (e != kErrFileNotFound) return e;
        // A path record holds the directories and the file's own ordinal.
        if (dir.size() + 1 > kChainOrdinals) return kErrPathNotFound;
        v_->set_chain(dir);
        v_->write_name(kNewNameOff, p.back());
        Machine::Regs r;
        r.bx = uint16_t(v_->drive_);
        r.dx = kKernelSeg;
        r.ax = kNewNameOff;
        r.cx = uint16_t((attributes & 0x07) | 0x20);
        if (!v_->call(create_file, r)) return kErrGeneralFailure;
        ordinal = uint32_t(r.dx) << 16 | r.ax;
        if (ordinal == kChainEnd) return v_->failure(kErrAccessDenied);
        v_->entry_inserted(dir, ordinal, &p.back());
        Info info;
        if (uint16_t e2 = v_->info_at(dir, ordinal, info)) return e2;
        return open_entry(dir, ordinal, info, 2, out);
    }
    uint16_t remove(const Path& p) override {
        Chain dir;
        uint32_t ordinal;
        Info info;
        if (uint16_t e = v_->find(p, dir, ordinal, info)) return e;
        if (info.attributes & 0x19) return kErrAccessDenied;
        if (v_->is_open(dir, ordinal)) return kErrAccessDenied;
        return remove_entry_at(dir, ordinal, false);
    }
    uint16_t get_attributes(const Path& p, uint16_t& attributes) override {
        if (p.empty()) { attributes = 0x10; return kErrNone; }
        Chain dir;
        uint32_t ordinal;
        Info info;
        if (uint16_t e = v_->find(p, dir, ordinal, info)) return e;
        attributes = info.attributes;
        return kErrNone;
    }
    uint16_t set_attributes(const Path& p, uint16_t attributes) override {
        if (p.empty()) return kErrAccessDenied;
        Chain dir;
        uint32_t ordinal;
        Info info;
        if (uint16_t e = v_->find(p, dir, ordinal, info)) return e;
        if (attributes & 0x18) return kErrAccessDenied;
        // The entry's info record goes back with the new attributes, so its
        // time stamp stays as it was; the driver looks the ordinal up in its
        // current directory.
        v_->set_chain(dir);
        v_->k_.cpu.write(kKernelSeg, kInfoOff, info.record, sizeof info.record);
        v_->put16(kKernelSeg, kInfoOff + 12, uint16_t((attributes & 0x27) | (info.attributes & 0x10)));
        Machine::Regs r;
        r.si = uint16_t(v_->drive_);
        r.bx = uint16_t(ordinal);
        r.cx = uint16_t(ordinal >> 16);
        r.dx = kKernelSeg;
        r.ax = kInfoOff;
        uint16_t code = v_->call_ax(set_entry_info, r);
        v_->info_changed(dir, ordinal);
        if (code == kNoSuchOrdinal || code == kLookupFailed) return v_->lookup_failure(code);
        if (code != 0) return v_->failure(kErrAccessDenied);
        return kErrNone;
    }
    uint16_t make_directory(const Path& p) override {
        if (p.empty()) return kErrAccessDenied;
        Chain dir;
        if (uint16_t e = v_->directory_chain(p, p.size() - 1, dir)) return e;
        uint32_t ordinal;
        uint16_t e = v_->ordinal_of(dir, p.back(), ordinal, true);
        if (e == kErrNone) return kErrAccessDenied;
        if (e != kErrFileNotFound) return e;
        // A directory whose chain fills every slot could never hold a file:
        // a file's path needs one ordinal more.
        if (dir.size() + 1 >= kChainOrdinals) return kErrAccessDenied;
        v_->set_chain(dir);
        v_->write_name(kNewNameOff, p.back());
        Machine::Regs r;
        r.bx = uint16_t(v_->drive_);
        r.dx = kKernelSeg;
        r.ax = kNewNameOff;
        if (v_->call_ax(create_directory, r) != 0) return v_->failure(kErrAccessDenied);
        // The driver does not say which ordinal the new directory took: its
        // name tells (no other entry of the directory has it), read from a
        // new listing.
        v_->listings_.erase(dir);
        DriverVolume::Listing* l = nullptr;
        if (v_->listing(dir, l) != kErrNone) {
            v_->forget_listings();
            return kErrNone;
        }
        DriverVolume::Listing fresh = *l;
        auto at = std::find(fresh.names.begin(), fresh.names.end(), p.back());
        v_->entry_inserted(dir, uint32_t(at - fresh.names.begin()), nullptr);
        if (k_cache()) v_->listings_[dir] = std::move(fresh);
        return kErrNone;
    }
    uint16_t remove_directory(const Path& p) override {
        if (p.empty()) return kErrAccessDenied;
        Chain dir;
        uint32_t ordinal;
        Info info;
        if (uint16_t e = v_->find(p, dir, ordinal, info)) return e == kErrFileNotFound ? uint16_t(kErrPathNotFound) : e;
        if (!(info.attributes & 0x10)) return kErrPathNotFound;
        // The driver removes a directory with whatever it holds: the
        // kernel checks first that it holds nothing. One too deep for a
        // chain to name cannot be looked into, so it is never shown empty.
        Chain inside = dir;
        inside.push_back(ordinal);
        if (inside.size() > kChainOrdinals) return kErrAccessDenied;
        auto listed = v_->listings_.find(inside);
        if (listed != v_->listings_.end()) {
            if (!listed->second.names.empty()) return kErrAccessDenied;
        } else {
            v_->set_chain(inside);
            std::string first;
            uint16_t code = v_->name_of(0, first);
            if (code == 0) return kErrAccessDenied;
            if (code != kNoSuchOrdinal) return v_->lookup_failure(code);
        }
        v_->set_chain(dir);
        return remove_entry_at(dir, ordinal, true);
    }
    bool is_directory(const Path& p) override {
        if (p.empty()) return true;
        Chain dir;
        if (v_->directory_chain(p, p.size(), dir)) return false;
        return true;
    }
    uint16_t rename(const Path& from, const Path& to) override {
        Chain dir, target_dir;
        uint32_t ordinal;
        Info info;
        if (uint16_t e = v_->find(from, dir, ordinal, info)) return e;
        if (to.empty()) return kErrAccessDenied;
        if (uint16_t e = v_->directory_chain(to, to.size() - 1, target_dir)) return e;
        // Entries never move between directories: the driver can only rename.
        if (target_dir != dir) return kErrNotSameDevice;
        uint32_t existing;
        uint16_t e = v_->ordinal_of(dir, to.back(), existing, true);
        if (e == kErrNone) return kErrAccessDenied;
        if (e != kErrFileNotFound) return e;
        v_->set_chain(dir);
        v_->write_name(kNewNameOff, to.back());
        Machine::Regs r = v_->ordinal_regs(ordinal);
        r.cx = kKernelSeg;
        r.si = kNewNameOff;
        if (v_->call_ax(rename_entry, r) != 0) return v_->failure(kErrAccessDenied);
        v_->name_changed(dir, ordinal, to.back());
        return kErrNone;
    }
    void space(uint64_t& total, uint64_t& free) override {
        uint16_t spb, bps, free_blocks, total_blocks;
        total = free = 0;
        if (!block_geometry(spb, bps, free_blocks, total_blocks)) return;
        total = uint64_t(total_blocks) * spb * bps;
        free = uint64_t(free_blocks) * spb * bps;
    }
    bool block_geometry(uint16_t& spb, uint16_t& bps, uint16_t& free_blocks, uint16_t& total_blocks) override {
        if (v_->prepare()) return false;
        if (!v_->space_) {
            v_->k_.cpu.fill(kKernelSeg, kSpaceOff, 0, 7);
            Machine::Regs r;
            r.bx = uint16_t(v_->drive_);
            r.ax = kSpaceOff;
            uint16_t code = v_->call_ax(get_free_space, r);
            if (code != 0 && code != kNoSuchOrdinal) {
                v_->last_error();
                return false;
            }
            DriverVolume::Space s;
            s.total_blocks = v_->get16(kKernelSeg, kSpaceOff);
            s.bytes_per_sector = v_->get16(kKernelSeg, kSpaceOff + 2);
            s.free_blocks = v_->get16(kKernelSeg, kSpaceOff + 4);
            s.sectors_per_block = v_->m(kSpaceOff + 6);
            if (v_->k_.cfg.driver_name_cache) v_->space_ = s;
            else v_->scratch_space_ = s;
        }
        const DriverVolume::Space& s = v_->space_ ? *v_->space_ : v_->scratch_space_;
        total_blocks = s.total_blocks;
        bps = s.bytes_per_sector;
        free_blocks = s.free_blocks;
        spb = s.sectors_per_block;
        return true;
    }
    // A search stands at the block of the entry it handed out last, so it
    // goes on right after that entry, removed or not: the chain keeps its
    // entries in rising block order. Only the entries whose names match are
    // asked for their information.
    uint16_t next_match(const Path& p, const std::string& pattern11, uint8_t attributes, SearchPlace& place,
                        DirEntry& out) override {
        Chain chain;
        if (uint16_t e = v_->directory_chain(p, p.size(), chain)) return e == kErrFileNotFound ? uint16_t(kErrPathNotFound) : e;
        while (!p.empty() && place.step < SearchPlace::after_dot_dot) {
            std::string n = place.step == SearchPlace::start ? "." : "..";
            place.step = place.step == SearchPlace::start ? SearchPlace::after_dot : SearchPlace::after_dot_dot;
            if (!name_matches(n, pattern11) || !attributes_wanted(0x10, attributes)) continue;
            out = DirEntry{};
            out.name = n;
            out.attributes = 0x10;
            return kErrNone;
        }
        DriverVolume::Listing* l = nullptr;
        if (uint16_t e = v_->listing(chain, l, &pattern11)) return e;
        uint32_t ordinal = 0;
        if (place.step == SearchPlace::after_entry)
            if (uint16_t e = v_->first_after(chain, *l, place.at, ordinal)) return e;
        for (; ordinal < l->names.size(); ++ordinal) {
            if (!name_matches(l->names[ordinal], pattern11)) continue;
            Info info = l->infos[ordinal];
            if (!l->known[ordinal])
                if (uint16_t e = v_->info_at(chain, ordinal, info)) return e;
            if (!attributes_wanted(uint8_t(info.attributes), attributes)) continue;
            uint32_t block;
            if (uint16_t e = v_->block_at(chain, *l, ordinal, block)) return e;
            out = DirEntry{};
            out.name = l->names[ordinal];
            out.attributes = uint8_t(info.attributes);
            out.size = info.attributes & 0x10 ? 0 : info.size;
            out.time = info.time;
            out.date = info.date;
            place.step = SearchPlace::after_entry;
            place.at = block;
            return kErrNone;
        }
        return kErrNoMoreFiles;
    }

private:
    bool k_cache() const { return v_->k_.cfg.driver_name_cache; }
    uint16_t open_entry(const Chain& dir, uint32_t ordinal, const Info& info, uint8_t access,
                        std::shared_ptr<OpenFile>& out) {
        Kernel& k = v_->k_;
        int slot = 0;
        while (slot < kDriverRecords && (k.driver_records & (1u << slot))) ++slot;
        if (slot == kDriverRecords) return kErrTooManyOpen;
        v_->set_chain(dir);
        Machine::Regs r = v_->ordinal_regs(ordinal);
        if (!v_->call(get_entry_block, r)) return kErrGeneralFailure;
        uint32_t block = uint32_t(r.dx) << 16 | r.ax;
        if (block == 0) return v_->failure(kErrFileNotFound);
        if (auto it = v_->listings_.find(dir); it != v_->listings_.end() && ordinal < it->second.blocks.size())
            it->second.blocks[ordinal] = block;
        k.driver_records |= 1u << slot;
        out = std::make_shared<DriverFile>(v_, slot, dir, ordinal, info, block);
        out->access = access;
        return kErrNone;
    }
    uint16_t remove_entry_at(const Chain& dir, uint32_t ordinal, bool force) {
        v_->set_chain(dir);
        Machine::Regs r = v_->ordinal_regs(ordinal);
        r.cx = force ? 1 : 0;
        if (v_->call_ax(remove_entry, r) != 0) {
            v_->forget_listings();
            return v_->failure(kErrAccessDenied);
        }
        v_->entry_removed(dir, ordinal);
        return kErrNone;
    }

    std::shared_ptr<DriverVolume> v_;
};

std::unique_ptr<Filesystem> make_driver_fs(Kernel& k, int drive, const RegisteredFilesystem& fs) {
    return std::make_unique<DriverFs>(k, drive, fs);
}

}  // namespace pcsim
