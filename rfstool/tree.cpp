// Host folder trees laid out as a volume, and volume directories copied back
// to host folders.
#include "rfstool/tree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfs {

namespace fs = std::filesystem;

namespace {

std::string volume_path(const std::string& parent, const std::string& name)
{
    return parent.empty() ? name : parent + "\\" + name;
}

void collect_folder(const fs::path& folder, const std::string& at, size_t depth, const std::optional<Stamp>& stamp,
                    std::vector<TreeItem>& items)
{
    std::error_code ec;
    std::vector<fs::path> children;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        children.push_back(it->path());
    if (ec)
        throw Error(Errc::io, "cannot read the folder " + folder.string() + ": " + ec.message());
    std::sort(children.begin(), children.end());

    std::map<std::string, std::string> taken;  // volume name -> host name
    for (const fs::path& child : children) {
        std::string host_name = child.filename().string();
        std::string name;
        try {
            name = normalize_name(host_name);
        } catch (const Error& e) {
            throw Error(Errc::bad_name, child.string() + ": " + e.what());
        }
        if (is_device_name(name))
            throw Error(Errc::bad_name, child.string() + ": " + rfs::quoted(name) +
                                            " is a DOS device name: DOS would open the device, never this entry");
        if (auto [it, fresh] = taken.emplace(name, host_name); !fresh)
            throw Error(Errc::exists, child.string() + " and " + (folder / it->second).string() +
                                          " both become " + volume_path(at, name) + " on the volume");
        std::string path = volume_path(at, name);
        if (depth + 1 > max_chain_ordinals)
            throw Error(Errc::too_deep, child.string() + " lies " + std::to_string(depth + 1) +
                                            " levels deep; the volume's paths reach " +
                                            std::to_string(max_chain_ordinals));
        struct stat st {};
        if (::stat(child.c_str(), &st) != 0)
            throw Error(Errc::io, "cannot read " + child.string() + ": " + std::strerror(errno));
        TreeItem item;
        item.path = path;
        item.host = child.string();
        item.stamp = stamp ? *stamp : stamp_from_time(st.st_mtime, false);
        if (S_ISDIR(st.st_mode)) {
            item.directory = true;
            item.attributes = attr_directory;
            items.push_back(item);
            collect_folder(child, path, depth + 1, stamp, items);
        } else if (S_ISREG(st.st_mode)) {
            if (uint64_t(st.st_size) > UINT32_MAX)
                throw Error(Errc::too_large, child.string() + " holds " + std::to_string(st.st_size) +
                                                 " bytes; a file on the volume holds less than 4 GiB");
            item.size = uint32_t(st.st_size);
            // A file nobody may write to comes out read-only.
            item.attributes = uint16_t(attr_archive | ((st.st_mode & 0222) ? 0 : attr_read_only));
            items.push_back(item);
        } else {
            throw Error(Errc::bad_argument, child.string() + " is neither a regular file nor a folder");
        }
    }
}

}  // namespace

// Reads exactly n bytes at offset from a host file being copied in; a file
// that shrinks under us is an error, not a short copy.
void read_host_file_at(int fd, const std::string& path, uint64_t offset, uint8_t* out, size_t n)
{
    while (n > 0) {
        ssize_t got = ::pread(fd, out, n, off_t(offset));
        if (got <= 0)
            throw Error(Errc::io, "cannot read " + path + (got < 0 ? ": " + std::string(std::strerror(errno))
                                                                   : ": it shrank while being copied"));
        out += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
}

namespace {

// Reads a host file into the volume where it asks for bytes.
class HostReader {
public:
    explicit HostReader(const std::string& path) : path_(path), fd_(::open(path.c_str(), O_RDONLY | O_CLOEXEC))
    {
        if (fd_ < 0)
            throw Error(Errc::io, "cannot open " + path + ": " + std::strerror(errno));
    }
    ~HostReader() { ::close(fd_); }
    HostReader(const HostReader&) = delete;
    HostReader& operator=(const HostReader&) = delete;
    void read(uint64_t offset, uint8_t* out, size_t n) const
    {
        read_host_file_at(fd_, path_, offset, out, n);
    }

private:
    std::string path_;
    int fd_;
};

void set_host_time(const fs::path& path, const Stamp& stamp)
{
    std::tm tm{};
    tm.tm_year = stamp.year - 1900;
    tm.tm_mon = stamp.month - 1;
    tm.tm_mday = stamp.day;
    tm.tm_hour = stamp.hour;
    tm.tm_min = stamp.minute;
    tm.tm_sec = stamp.second;
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == std::time_t(-1))
        return;  // a stamp the host cannot show keeps the host's own time
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void extract_file(const Volume& volume, const Entry& entry, const fs::path& target)
{
    int fd = ::open(target.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0)
        throw Error(errno == EEXIST ? Errc::exists : Errc::io,
                    "cannot create " + target.string() + ": " + std::strerror(errno) +
                        (errno == EEXIST ? " (it is not overwritten)" : ""));
    bool ok = true;
    try {
        volume.read_file(entry, [&](const uint8_t* data, size_t n) {
            while (ok && n > 0) {
                ssize_t put = ::write(fd, data, n);
                ok = put > 0;
                data += ok ? put : 0;
                n -= ok ? size_t(put) : 0;
            }
        });
    } catch (...) {
        ::close(fd);
        throw;
    }
    ok = ::close(fd) == 0 && ok;
    if (!ok)
        throw Error(Errc::io, "cannot write " + target.string() + ": " + std::strerror(errno));
    set_host_time(target, entry.stamp());
}

void extract_directory(const Volume& volume, uint32_t directory, const fs::path& to, const std::string& at,
                       std::set<uint32_t>& visited, std::vector<std::string>& skipped)
{
    std::error_code ec;
    fs::create_directories(to, ec);
    if (ec || !fs::is_directory(to))
        throw Error(Errc::io, "cannot make the folder " + to.string() + (ec ? ": " + ec.message() : ""));
    std::set<std::string> copied;
    for (const Listed& l : volume.list(directory)) {
        const Entry& e = l.entry;
        std::string name = e.name();
        std::string shown = volume_path(at, rfs::quoted(name));
        // Stored names come from whatever wrote the volume: only a plain 8.3
        // name becomes a host name, so no entry can reach outside `to`.
        if (!is_normal_name(name)) {
            skipped.push_back(shown + ": not a plain 8.3 name");
            continue;
        }
        if (!copied.insert(name).second) {
            skipped.push_back(shown + ": the directory holds this name more than once");
            continue;
        }
        if (e.is_directory()) {
            if (!visited.insert(e.block).second) {
                skipped.push_back(shown + ": the directory lies inside itself");
                continue;
            }
            extract_directory(volume, e.block, to / name, volume_path(at, name), visited, skipped);
            set_host_time(to / name, e.stamp());
        } else {
            extract_file(volume, e, to / name);
        }
    }
}

}  // namespace

std::vector<TreeItem> collect_tree(const std::string& folder, const std::optional<Stamp>& stamp)
{
    std::error_code ec;
    if (!fs::is_directory(folder, ec))
        throw Error(Errc::io, folder + " is not a folder");
    std::vector<TreeItem> items;
    collect_folder(folder, "", 0, stamp, items);
    return items;
}

uint64_t blocks_needed(const std::vector<TreeItem>& items, uint32_t block_shift, uint32_t room_blocks)
{
    uint64_t blocks = 1;
    for (const TreeItem& item : items)
        blocks += used_blocks(item.size, block_shift) + (item.directory ? 0 : room_blocks);
    return blocks;
}

void fill_volume(Volume& volume, const std::vector<TreeItem>& items, uint32_t room_blocks)
{
    uint32_t gap = 0;
    for (const TreeItem& item : items) {
        if (item.directory) {
            volume.make_directory(item.path, item.stamp, gap);
            gap = 0;
            continue;
        }
        HostReader reader(item.host);
        volume.add_file(item.path, item.size,
                        [&reader](uint64_t offset, uint8_t* out, size_t n) { reader.read(offset, out, n); },
                        NewFile{item.attributes, item.stamp}, gap);
        gap = room_blocks;
    }
}

void extract_tree(const Volume& volume, std::string_view from, const std::string& to,
                  std::vector<std::string>& skipped)
{
    Listed start = volume.lookup(from);
    if (!start.entry.is_directory()) {
        std::error_code ec;
        fs::create_directories(to, ec);
        extract_file(volume, start.entry, fs::path(to) / start.entry.name());
        return;
    }
    std::set<uint32_t> visited{start.entry.block};
    extract_directory(volume, start.entry.block, to, "", visited, skipped);
}

}  // namespace rfs
