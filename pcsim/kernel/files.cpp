// Host folders as DOS drives, the character devices, and raw volumes over
// disk images.
#include "kernel/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "pcsim/machine.h"

namespace pcsim {

namespace {

std::string upper(std::string s) {
    for (auto& c : s) c = char(toupper(uint8_t(c)));
    return s;
}

// A host name is visible to DOS only when it is a valid 8.3 name.
bool is_83(const std::string& name) {
    if (name.empty() || name == "." || name == "..") return false;
    auto dot = name.find('.');
    std::string base = name.substr(0, dot);
    std::string ext = dot == std::string::npos ? "" : name.substr(dot + 1);
    if (base.empty() || base.size() > 8 || ext.size() > 3 || ext.find('.') != std::string::npos) return false;
    for (char c : name)
        if (uint8_t(c) <= ' ' || strchr("\"*+,/:;<=>?[\\]|", c)) return false;
    return true;
}

void host_time(time_t t, uint16_t& time, uint16_t& date) {
    struct tm tm{};
    localtime_r(&t, &tm);
    pack_dos_time(tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, time, date);
}

class HostFile : public OpenFile {
public:
    HostFile(int fd, std::string path, uint64_t* limit, std::function<uint64_t()> used, int drive,
             std::function<void()> written)
        : fd_(fd), path_(std::move(path)), limit_(limit), used_(std::move(used)), drive_(drive),
          on_written_(std::move(written)) {
        struct stat st{};
        if (fstat(fd_, &st) == 0) size_ = uint32_t(std::min<off_t>(st.st_size, 0xFFFFFFFF));
    }
    ~HostFile() override { if (fd_ >= 0) ::close(fd_); }
    Kind kind() const override { return host_file; }
    uint16_t device_info() const override { return uint16_t((written_ ? 0 : 0x40) | (drive_ & 0x3F)); }
    // Each open has its own end of the file, as DOS keeps it: where the
    // file ended when it was opened, moved by what this open wrote or cut.
    // So a file read while another open appends to it ends where it ended.
    uint16_t read(uint8_t* buf, uint16_t n, uint16_t& got) override {
        got = 0;
        if (pos_ >= size_) {
            // At this open's end: nothing to read, unless the host cannot
            // read the file at all (a special file whose size says 0).
            uint8_t probe;
            return pread(fd_, &probe, 1, off_t(pos_)) < 0 ? kErrAccessDenied : kErrNone;
        }
        n = uint16_t(std::min<uint32_t>(n, size_ - pos_));
        ssize_t r = pread(fd_, buf, n, off_t(pos_));
        if (r < 0) { got = 0; return kErrAccessDenied; }
        got = uint16_t(r);
        pos_ += uint32_t(r);
        return kErrNone;
    }
    uint16_t write(const uint8_t* buf, uint16_t n, uint16_t& put) override {
        uint32_t want = n;
        if (*limit_ != UINT64_MAX) {
            struct stat st{};
            fstat(fd_, &st);
            uint64_t size = uint64_t(st.st_size);
            uint64_t used = used_();
            uint64_t free = *limit_ > used ? *limit_ - used : 0;
            uint64_t room_end = size + free;  // the file may grow up to here
            if (pos_ >= room_end) want = 0;
            else want = uint32_t(std::min<uint64_t>(want, room_end - pos_));
        }
        put = 0;
        if (want == 0 || pos_ > kFarthestPosition) return kErrNone;
        ssize_t r = pwrite(fd_, buf, want, off_t(pos_));
        if (r < 0) return kErrAccessDenied;
        put = uint16_t(r);
        pos_ += uint32_t(r);
        size_ = std::max(size_, pos_);
        written_ = true;
        on_written_();
        return kErrNone;
    }
    uint16_t seek(int64_t offset, int whence, uint32_t& position) override {
        pos_ = seek_target(pos_, size_, int32_t(offset), whence);
        position = pos_;
        return kErrNone;
    }
    uint16_t truncate_here() override {
        if (pos_ > kFarthestPosition) return kErrNone;
        if (ftruncate(fd_, off_t(pos_)) != 0) return kErrAccessDenied;
        size_ = pos_;
        written_ = true;
        on_written_();
        return kErrNone;
    }
    // A time set through AH=5701h is the file's from then on, before the
    // host file gets it at close.
    uint16_t get_time(uint16_t& time, uint16_t& date) override {
        if (time_set_) {
            time = set_time_;
            date = set_date_;
            return kErrNone;
        }
        struct stat st{};
        if (fstat(fd_, &st) != 0) return kErrAccessDenied;
        host_time(st.st_mtime, time, date);
        return kErrNone;
    }
    uint16_t set_time(uint16_t time, uint16_t date) override {
        time_set_ = true;
        set_time_ = time;
        set_date_ = date;
        struct tm tm{};
        tm.tm_year = 80 + (date >> 9);
        tm.tm_mon = ((date >> 5) & 15) - 1;
        tm.tm_mday = date & 31;
        tm.tm_hour = time >> 11;
        tm.tm_min = (time >> 5) & 63;
        tm.tm_sec = (time & 31) * 2;
        tm.tm_isdst = -1;
        stamp_ = mktime(&tm);
        return kErrNone;
    }
    // A time set through AH=5701h is what the file keeps, whatever was written.
    uint16_t close() override {
        if (stamp_ != time_t(-1)) {
            struct timespec times[2] = {{stamp_, 0}, {stamp_, 0}};
            futimens(fd_, times);
        }
        return kErrNone;
    }

private:
    int fd_;
    std::string path_;
    uint64_t* limit_;
    std::function<uint64_t()> used_;
    int drive_;
    std::function<void()> on_written_;
    uint32_t pos_ = 0;
    uint32_t size_ = 0;
    bool written_ = false;
    time_t stamp_ = time_t(-1);
    bool time_set_ = false;
    uint16_t set_time_ = 0, set_date_ = 0;
};

class HostFolderFs : public Filesystem {
public:
    HostFolderFs(std::string root, int drive) : root_(std::move(root)), drive_(drive) {}

    uint16_t open(const Path& p, uint8_t access, std::shared_ptr<OpenFile>& out) override {
        std::string host;
        uint16_t e = find(p, host, false);
        if (e) return e;
        struct stat st{};
        if (stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return kErrAccessDenied;
        if (access != 0 && read_only(p, host)) return kErrAccessDenied;
        int fd = ::open(host.c_str(), access == 0 ? O_RDONLY : O_RDWR);
        if (fd < 0) return kErrAccessDenied;
        out = wrap(fd, host, p);
        out->access = access;
        return kErrNone;
    }
    uint16_t create(const Path& p, uint16_t attributes, bool exclusive,
                    std::shared_ptr<OpenFile>& out) override {
        std::string host;
        uint16_t e = find(p, host, true);
        if (e) return e;
        struct stat st{};
        bool exists = stat(host.c_str(), &st) == 0;
        if (exists) {
            if (exclusive) return kErrFileExists;
            if (S_ISDIR(st.st_mode) || read_only(p, host)) return kErrAccessDenied;
        }
        int fd = ::open(host.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
        if (fd < 0) return kErrAccessDenied;
        if (attributes & 1) fchmod(fd, 0444);
        if (!exists && (attributes & 0x06) && fstat(fd, &st) == 0)
            kept_[key(p)] = {st.st_ino, uint8_t((attributes & 0x06) | 0x20)};
        out = wrap(fd, host, p);
        out->access = 2;
        return kErrNone;
    }
    uint16_t remove(const Path& p) override {
        std::string host;
        uint16_t e = find(p, host, false);
        if (e) return e;
        struct stat st{};
        if (stat(host.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return kErrAccessDenied;
        if (read_only(p, host)) return kErrAccessDenied;
        if (::unlink(host.c_str()) != 0) return kErrAccessDenied;
        kept_.erase(key(p));
        return kErrNone;
    }
    uint16_t get_attributes(const Path& p, uint16_t& attributes) override {
        std::string host;
        if (p.empty()) { attributes = 0x10; return kErrNone; }
        uint16_t e = find(p, host, false);
        if (e) return e;
        struct stat st{};
        if (stat(host.c_str(), &st) != 0) return kErrFileNotFound;
        attributes = S_ISDIR(st.st_mode) ? 0x10 : file_attributes(p, host, st);
        return kErrNone;
    }
    uint16_t set_attributes(const Path& p, uint16_t attributes) override {
        std::string host;
        uint16_t e = find(p, host, false);
        if (e) return e;
        struct stat st{};
        if (stat(host.c_str(), &st) != 0) return kErrFileNotFound;
        // A file cannot be made a directory or a volume label.
        if (S_ISDIR(st.st_mode) || (attributes & 0x18)) return kErrAccessDenied;
        kept_[key(p)] = {st.st_ino, uint8_t(attributes & 0x26)};
        mode_t m = st.st_mode & 0777;
        m = (attributes & 1) ? (m & ~0222) : (m | 0200);
        chmod(host.c_str(), m);
        if (!(attributes & 1)) forced_.erase(key(p));
        else forced_.insert(key(p));
        return kErrNone;
    }
    uint16_t make_directory(const Path& p) override {
        std::string host;
        uint16_t e = find(p, host, true);
        if (e) return e;
        return ::mkdir(host.c_str(), 0777) == 0 ? kErrNone : kErrAccessDenied;
    }
    uint16_t remove_directory(const Path& p) override {
        std::string host;
        uint16_t e = find(p, host, false);
        if (e) return e == kErrFileNotFound ? uint16_t(kErrPathNotFound) : e;
        return ::rmdir(host.c_str()) == 0 ? kErrNone : kErrAccessDenied;
    }
    bool is_directory(const Path& p) override {
        if (p.empty()) return true;
        std::string host;
        if (find(p, host, false)) return false;
        struct stat st{};
        return stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
    }
    uint16_t rename(const Path& from, const Path& to) override {
        std::string a, b;
        uint16_t e = find(from, a, false);
        if (e) return e;
        e = find(to, b, true);
        if (e) return e;
        struct stat st{};
        if (stat(b.c_str(), &st) == 0) return kErrAccessDenied;
        if (::rename(a.c_str(), b.c_str()) != 0) return kErrAccessDenied;
        rename_keys(key(from), key(to));
        return kErrNone;
    }
    void space(uint64_t& total, uint64_t& free) override {
        if (limit_ == UINT64_MAX) {
            total = 2000ull << 20;
            free = 1000ull << 20;
            return;
        }
        uint64_t used = used_bytes();
        total = limit_;
        free = limit_ > used ? limit_ - used : 0;
    }
    // Host folders have no order of their own: names sort, so that a search
    // can go on after the last name it handed out (kept as a number for the
    // name), whatever was removed or added meanwhile.
    uint16_t next_match(const Path& p, const std::string& pattern11, uint8_t attributes, SearchPlace& place,
                        DirEntry& out) override {
        std::string host;
        struct stat st{};
        if (find(p, host, false) || stat(host.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return kErrPathNotFound;
        while (!p.empty() && place.step < SearchPlace::after_dot_dot) {
            std::string n = place.step == SearchPlace::start ? "." : "..";
            place.step = place.step == SearchPlace::start ? SearchPlace::after_dot : SearchPlace::after_dot_dot;
            if (!name_matches(n, pattern11) || !attributes_wanted(0x10, attributes)) continue;
            if (stat((host + "/" + n).c_str(), &st) != 0) continue;
            out = entry_of(n, 0x10, st);
            return kErrNone;
        }
        const std::string* after = nullptr;
        if (place.step == SearchPlace::after_entry) {
            if (place.at == 0 || place.at > place_names_.size()) return kErrNoMoreFiles;
            after = &place_names_[place.at - 1];
        }
        DIR* d = opendir(host.c_str());
        if (!d) return kErrPathNotFound;
        std::vector<std::pair<std::string, std::string>> candidates;  // DOS name, host name
        while (dirent* ent = readdir(d)) {
            if (!is_83(ent->d_name)) continue;
            std::string name = upper(ent->d_name);
            if ((after && name <= *after) || !name_matches(name, pattern11)) continue;
            candidates.emplace_back(name, ent->d_name);
        }
        closedir(d);
        std::sort(candidates.begin(), candidates.end());
        for (const auto& [name, host_name] : candidates) {
            if (stat((host + "/" + host_name).c_str(), &st) != 0) continue;
            bool dir = S_ISDIR(st.st_mode);
            Path child = p;
            child.push_back(name);
            uint8_t a = dir ? 0x10 : file_attributes(child, host + "/" + host_name, st);
            if (!attributes_wanted(a, attributes)) continue;
            out = entry_of(name, a, st);
            place.step = SearchPlace::after_entry;
            auto [it, added] = place_of_.emplace(name, uint32_t(place_names_.size() + 1));
            if (added) place_names_.push_back(name);
            place.at = it->second;
            return kErrNone;
        }
        return kErrNoMoreFiles;
    }
    void force_read_only(const Path& p) override { forced_.insert(key(p)); }
    void set_limit(uint64_t bytes) override { limit_ = bytes; }
    std::string host_root() const override { return root_; }
    std::string host_path(const Path& p) override {
        std::string host;
        return find(p, host, false) ? std::string() : host;
    }

private:
    static std::string key(const Path& p) {
        std::string k;
        for (auto& c : p) k += "\\" + c;
        return k;
    }
    // What the kernel answers for a file: the hidden, system and archive bits
    // it was given (a file it was given none for has the archive bit), and
    // read-only when it was made so or the host file may not be written.
    uint8_t file_attributes(const Path& p, const std::string& host, const struct stat& st) const {
        auto it = kept_.find(key(p));
        uint8_t a = it != kept_.end() && it->second.inode == st.st_ino ? it->second.attributes : 0x20;
        return uint8_t(a | (read_only(p, host) ? 0x01 : 0));
    }
    // A rename takes what is kept for a name, and for all below it, along.
    void rename_keys(const std::string& from, const std::string& to) {
        auto renamed = [&](const std::string& k) {
            bool below = k == from || k.compare(0, from.size() + 1, from + "\\") == 0;
            return below ? to + k.substr(from.size()) : k;
        };
        std::map<std::string, Kept> kept;
        for (auto& [k, v] : kept_) kept[renamed(k)] = v;
        kept_ = std::move(kept);
        std::set<std::string> forced;
        for (auto& k : forced_) forced.insert(renamed(k));
        forced_ = std::move(forced);
    }
    bool read_only(const Path& p, const std::string& host) const {
        if (forced_.count(key(p))) return true;
        struct stat st{};
        if (stat(host.c_str(), &st) != 0) return false;
        return !(st.st_mode & S_IWUSR);
    }
    // Looks up the host name of each component case-insensitively. With
    // `for_create`, the last component may be missing and is then named in
    // upper case.
    uint16_t find(const Path& p, std::string& host, bool for_create) const {
        host = root_;
        for (size_t i = 0; i < p.size(); ++i) {
            bool last = i + 1 == p.size();
            std::string found;
            if (DIR* d = opendir(host.c_str())) {
                while (dirent* ent = readdir(d)) {
                    std::string n = ent->d_name;
                    if (is_83(n) && upper(n) == p[i]) { found = n; break; }
                }
                closedir(d);
            } else {
                return kErrPathNotFound;
            }
            if (found.empty()) {
                if (!last) return kErrPathNotFound;
                if (!for_create) return kErrFileNotFound;
                found = p[i];
            }
            if (!last) {
                struct stat st{};
                if (stat((host + "/" + found).c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
                    return kErrPathNotFound;
            }
            host += "/" + found;
        }
        return kErrNone;
    }
    static DirEntry entry_of(const std::string& name, uint8_t attributes, const struct stat& st) {
        DirEntry e;
        e.name = name;
        e.attributes = attributes;
        e.size = (attributes & 0x10) ? 0 : uint32_t(std::min<off_t>(st.st_size, 0xFFFFFFFF));
        tm t{};
        localtime_r(&st.st_mtime, &t);
        int year = std::clamp(t.tm_year + 1900, 1980, 2107);
        e.date = uint16_t((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
        e.time = uint16_t(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
        return e;
    }
    uint64_t used_bytes() const { return tree_size(root_); }
    static uint64_t tree_size(const std::string& dir) {
        uint64_t total = 0;
        if (DIR* d = opendir(dir.c_str())) {
            while (dirent* ent = readdir(d)) {
                std::string n = ent->d_name;
                if (n == "." || n == "..") continue;
                struct stat st{};
                std::string path = dir + "/" + n;
                if (lstat(path.c_str(), &st) != 0) continue;
                if (S_ISDIR(st.st_mode)) total += tree_size(path);
                else if (S_ISREG(st.st_mode)) total += uint64_t(st.st_size);
            }
            closedir(d);
        }
        return total;
    }
    // Writing a file gives it the archive bit again.
    std::shared_ptr<OpenFile> wrap(int fd, const std::string& host, const Path& p) {
        auto written = [this, k = key(p)] {
            if (auto it = kept_.find(k); it != kept_.end()) it->second.attributes |= 0x20;
        };
        return std::make_shared<HostFile>(fd, host, &limit_, [this] { return used_bytes(); }, drive_, written);
    }

    std::string root_;
    int drive_;
    uint64_t limit_ = UINT64_MAX;
    std::set<std::string> forced_;
    // Attributes given to files, kept for the life of the machine (host
    // folders have no place for them); an entry counts only while the name
    // is still the same host file.
    struct Kept {
        ino_t inode;
        uint8_t attributes;
    };
    std::map<std::string, Kept> kept_;
    // The names searches stood at, numbered from 1 for transfer areas.
    std::vector<std::string> place_names_;
    std::map<std::string, uint32_t> place_of_;
};

// Handles whose data never pass through the file itself: NUL swallows
// writes and reads nothing; the console's and the redirected streams' reads
// and writes are served by the kernel (they need the keyboard or the host's
// streams and may end the program), so these objects only name the device.
class InertFile : public OpenFile {
public:
    InertFile(Kind kind, uint16_t info) : kind_(kind), info_(info) {}
    Kind kind() const override { return kind_; }
    uint16_t device_info() const override { return info_; }
    uint16_t read(uint8_t*, uint16_t, uint16_t& got) override { got = 0; return kErrNone; }
    uint16_t write(const uint8_t*, uint16_t n, uint16_t& put) override { put = n; return kErrNone; }
    uint16_t seek(int64_t, int, uint32_t& position) override { position = 0; return kErrNone; }

private:
    Kind kind_;
    uint16_t info_;
};

class RawVolume : public OpenFile {
public:
    RawVolume(int fd, int disk, std::vector<DiskFault>* faults, uint8_t* status)
        : fd_(fd), disk_(disk), faults_(faults), status_(status) {}
    ~RawVolume() override { ::close(fd_); }
    Kind kind() const override { return raw_volume; }
    uint16_t device_info() const override { return 0x0000; }
    uint16_t read(uint8_t* buf, uint16_t n, uint16_t& got) override {
        got = 0;
        if (uint16_t e = fault(n, true)) return e;
        ssize_t r = n ? pread(fd_, buf, n, off_t(pos_)) : 0;
        if (r < 0) { *status_ = 0x04; return kErrGeneralFailure; }
        got = uint16_t(r);
        pos_ += uint64_t(r);
        *status_ = 0;
        return kErrNone;
    }
    uint16_t write(const uint8_t* buf, uint16_t n, uint16_t& put) override {
        put = 0;
        if (uint16_t e = fault(n, false)) return e;
        struct stat st{};
        fstat(fd_, &st);
        uint64_t size = uint64_t(st.st_size);
        uint64_t want = pos_ >= size ? 0 : std::min<uint64_t>(n, size - pos_);
        ssize_t r = want ? pwrite(fd_, buf, want, off_t(pos_)) : 0;
        if (r < 0) { *status_ = 0x03; return kErrGeneralFailure; }
        put = uint16_t(r);
        pos_ += uint64_t(r);
        *status_ = 0;
        return kErrNone;
    }
    uint16_t seek(int64_t offset, int whence, uint32_t& position) override {
        return seek_volume(pos_, offset, whence, position, [this] { return size(); });
    }

private:
    int64_t size() const {
        struct stat st{};
        fstat(fd_, &st);
        return st.st_size;
    }
    uint16_t fault(uint16_t n, bool is_read) {
        uint64_t first = pos_, last = pos_ + (n ? n - 1 : 0);
        for (auto& f : *faults_) {
            if (f.disk != disk_ || f.times == 0) continue;
            if ((is_read && !f.reads) || (!is_read && !f.writes)) continue;
            if (last < f.first || first > f.last) continue;
            if (f.times > 0) --f.times;
            *status_ = f.bios_status;
            return f.dos_error;
        }
        return kErrNone;
    }
    int fd_;
    int disk_;
    std::vector<DiskFault>* faults_;
    uint8_t* status_;
    uint64_t pos_ = 0;
};

}  // namespace

uint16_t OpenFile::get_time(uint16_t&, uint16_t&) { return kErrFunction; }

uint32_t seek_target(uint32_t position, uint32_t size, int32_t offset, int whence) {
    uint32_t base = whence == 1 ? position : whence == 2 ? size : 0;
    return base + uint32_t(offset);
}

void pack_dos_time(int year, int month, int day, int hour, int minute, int second, uint16_t& time, uint16_t& date) {
    time = uint16_t(hour << 11 | minute << 5 | second / 2);
    date = uint16_t((year < 1980 ? 0 : year - 1980) << 9 | month << 5 | day);
}

std::unique_ptr<Filesystem> make_host_folder_fs(const std::string& dir, int drive) {
    return std::make_unique<HostFolderFs>(dir, drive);
}
std::shared_ptr<OpenFile> make_null_device() { return std::make_shared<InertFile>(OpenFile::null_device, 0x80C4); }
std::shared_ptr<OpenFile> make_console_file() { return std::make_shared<InertFile>(OpenFile::console, 0x80D3); }
std::shared_ptr<OpenFile> make_redirected_stream() { return std::make_shared<InertFile>(OpenFile::redirected, 0x0002); }

std::shared_ptr<OpenFile> make_raw_volume(const std::string& image, int disk,
                                          std::vector<DiskFault>* faults, uint8_t* status,
                                          uint16_t& error) {
    int fd = ::open(image.c_str(), O_RDWR);
    if (fd < 0) fd = ::open(image.c_str(), O_RDONLY);
    if (fd < 0) { error = kErrPathNotFound; return nullptr; }
    error = kErrNone;
    return std::make_shared<RawVolume>(fd, disk, faults, status);
}

}  // namespace pcsim
