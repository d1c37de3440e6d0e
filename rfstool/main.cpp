// rfstool: create, inspect, fill, check and repair root-volume images.
//
// Exit status: 0 done (for check and repair: the volume is sound), 1 refused
// or failed (for check: violations found; for repair: not made sound), 2 the
// command line could not be parsed.
#include "rfstool/map_png.h"
#include "rfstool/map_style.h"
#include "rfstool/map_svg.h"
#include "rfstool/tree.h"
#include "rfstool/volume.h"

#include <CLI/CLI.hpp>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using namespace rfs;

constexpr int status_ok = 0;
constexpr int status_failed = 1;
constexpr int status_usage = 2;

void report(const std::string& message)
{
    std::cerr << "rfstool: " << message << '\n';
}

// For the commands that only read: a damaged chain is read as far as it
// goes, with a warning and a failing status.
std::string counted(size_t n, const std::string& noun)
{
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

int reading_status(const Volume& volume)
{
    if (volume.scan().structure_sound)
        return status_ok;
    report("warning: the volume is damaged (" + counted(volume.scan().count(Severity::error), "error") +
           "); run rfstool check");
    return status_failed;
}

Stamp stamp_or_now(const std::optional<std::string>& time)
{
    return time ? parse_stamp(*time) : stamp_now();
}

// ---------------------------------------------------------------- format

struct FormatArgs {
    std::string image;
    std::string size;
    unsigned bytes_per_sector = 512;
    unsigned sectors_per_block = 1;
    std::optional<std::string> from;
    std::string room = "4K";
    std::optional<std::string> time;
};

int run_format(const FormatArgs& a)
{
    if (a.bytes_per_sector > 0xFFFF || a.sectors_per_block > 0xFF)
        throw Error(Errc::bad_argument, "bytes per sector must fit 16 bits and sectors per block 8 bits");
    Geometry geometry{uint16_t(a.bytes_per_sector), uint8_t(a.sectors_per_block)};
    uint64_t size = parse_size(a.size);
    if (!a.from) {
        format_image(a.image, size, geometry);
        return status_ok;
    }
    // Everything is checked before the image is touched.
    std::optional<Stamp> stamp;
    if (a.time)
        stamp = parse_stamp(*a.time);
    else if (const char* epoch = std::getenv("SOURCE_DATE_EPOCH"); epoch && *epoch)
        stamp = stamp_now();
    if (std::string problem = geometry_problem(geometry, 2); !problem.empty())
        throw Error(Errc::bad_argument, problem);
    std::vector<TreeItem> items = collect_tree(*a.from, stamp);
    uint32_t block_size = geometry.block_size();
    uint64_t room = parse_size(a.room);
    if (room / block_size + 1 > UINT32_MAX)
        throw Error(Errc::bad_argument, "room " + a.room + " behind each file does not fit 32-bit block numbers");
    uint32_t room_blocks = uint32_t((room + block_size - 1) / block_size);
    uint32_t shift = 0;
    while ((uint32_t(1) << shift) < block_size)
        ++shift;
    uint64_t needed = blocks_needed(items, shift, room_blocks);
    if (size % block_size == 0 && size / block_size < needed)
        throw Error(Errc::no_room, *a.from + " needs " + std::to_string(needed) + " blocks of " +
                                       std::to_string(block_size) + " bytes (" + std::to_string(needed * block_size) +
                                       " bytes) with " + std::to_string(room_blocks) +
                                       " free blocks behind each file; --size gives " +
                                       std::to_string(size / block_size));
    format_image(a.image, size, geometry);
    try {
        auto storage = FileStorage::open(a.image, true);
        Volume volume(*storage);
        fill_volume(volume, items, room_blocks);
    } catch (...) {
        // A half-filled volume would pass for the tree: none is left behind.
        std::remove(a.image.c_str());
        throw;
    }
    return status_ok;
}

// ---------------------------------------------------------------- info

int run_info(const std::string& image)
{
    auto storage = FileStorage::open(image, false);
    Volume volume(*storage);
    const volume_header& h = volume.header();
    size_t directories = 0;
    for (const Entry& e : volume.entries())
        directories += e.is_directory();
    size_t files = volume.entries().size() - directories;
    auto row = [](const char* label, const std::string& value) { std::printf("%-18s %s\n", label, value.c_str()); };
    auto with_high = [](uint32_t low, uint32_t high) {
        return high ? std::to_string((uint64_t(high) << 32) | low) + " (only the low 32 bits are used)"
                    : std::to_string(low);
    };
    row("signature", "KELVORIN");
    row("first_entry", with_high(h.first_entry, h.first_entry_high));
    row("total_blocks", with_high(h.total_blocks, h.total_blocks_high));
    row("bytes_per_sector", std::to_string(h.bytes_per_sector));
    row("sectors_per_block", std::to_string(h.sectors_per_block));
    row("block_size", std::to_string(volume.block_size()));
    row("volume_bytes", std::to_string(uint64_t(h.total_blocks) << volume.block_shift()));
    row("image_bytes", std::to_string(storage->size()));
    row("entries", std::to_string(volume.entries().size()) + " (" +
                       (directories == 1 ? "1 directory" : std::to_string(directories) + " directories") + ", " +
                       counted(files, "file") + ")");
    row("used_blocks", std::to_string(volume.used_blocks()) + " (block 0 and every entry with its data)");
    row("free_blocks", std::to_string(volume.free_blocks()));
    row("free_at_end", std::to_string(volume.room_at_end()) + " (behind the last entry, where new entries go)");
    return reading_status(volume);
}

// ---------------------------------------------------------------- ls

void print_long(const Listed& l)
{
    const Entry& e = l.entry;
    std::printf("%6u  %s  %10u  %s  %10u  %s\n", l.ordinal, format_attributes(e.record.attributes).c_str(), e.size(),
                format_stamp(e.stamp()).c_str(), e.block, e.name().c_str());
}

int run_ls(const std::string& image, const std::string& path, bool long_form)
{
    auto storage = FileStorage::open(image, false);
    Volume volume(*storage);
    Listed target = volume.lookup(path);
    std::vector<Listed> shown = target.entry.is_directory() ? volume.list(target.entry.block)
                                                            : std::vector<Listed>{target};
    for (const Listed& l : shown) {
        if (long_form)
            print_long(l);
        else
            std::printf("%s\n", l.entry.name().c_str());
    }
    return reading_status(volume);
}

// ---------------------------------------------------------------- put and get

std::string base_name(const std::string& host_path)
{
    return std::filesystem::path(host_path).filename().string();
}

// Host file data, read where the volume asks for it.
class HostFile {
public:
    explicit HostFile(const std::string& path)
    {
        if (path == "-") {
            std::vector<char> chunk(1 << 16);
            size_t n;
            while ((n = std::fread(chunk.data(), 1, chunk.size(), stdin)) > 0)
                buffered_.insert(buffered_.end(), chunk.begin(), chunk.begin() + std::ptrdiff_t(n));
            size_ = buffered_.size();
            return;
        }
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
        struct stat st {};
        if (fd_ < 0 || ::fstat(fd_, &st) != 0)
            throw Error(Errc::io, "cannot open " + path + ": " + std::strerror(errno));
        if (!S_ISREG(st.st_mode))
            throw Error(Errc::io, path + " is not a regular file");
        size_ = uint64_t(st.st_size);
        path_ = path;
    }
    ~HostFile()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    HostFile(const HostFile&) = delete;
    HostFile& operator=(const HostFile&) = delete;

    uint64_t size() const { return size_; }
    void read(uint64_t offset, uint8_t* out, size_t n) const
    {
        if (fd_ < 0) {
            std::memcpy(out, buffered_.data() + offset, n);
            return;
        }
        read_host_file_at(fd_, path_, offset, out, n);
    }

private:
    int fd_ = -1;
    uint64_t size_ = 0;
    std::string path_;
    std::vector<char> buffered_;
};

struct PutArgs {
    std::string image, host, path;
    std::string attributes = "A";
    std::optional<std::string> time;
};

int run_put(const PutArgs& a)
{
    uint16_t attributes = parse_attributes(a.attributes);
    Stamp stamp = stamp_or_now(a.time);
    HostFile host(a.host);
    if (host.size() > UINT32_MAX)
        throw Error(Errc::too_large, a.host + " holds " + std::to_string(host.size()) +
                                         " bytes; a file on the volume holds less than 4 GiB");
    auto storage = FileStorage::open(a.image, true);
    Volume volume(*storage);
    std::string path = a.path;
    // A directory as target takes the host file under its own name.
    try {
        if (volume.lookup(path).entry.is_directory()) {
            if (a.host == "-")
                throw Error(Errc::bad_name, "standard input has no name: give the path of the new file");
            path += "/" + base_name(a.host);
        }
    } catch (const Error& e) {
        if (e.code() != Errc::not_found)
            throw;
    }
    volume.add_file(path, uint32_t(host.size()),
                    [&host](uint64_t offset, uint8_t* out, size_t n) { host.read(offset, out, n); },
                    NewFile{attributes, stamp});
    return status_ok;
}

int run_get_tree(const std::string& image, const std::string& path, const std::string& folder)
{
    auto storage = FileStorage::open(image, false);
    Volume volume(*storage);
    std::vector<std::string> skipped;
    extract_tree(volume, path, folder, skipped);
    for (const std::string& s : skipped)
        report("left out " + s);
    int status = reading_status(volume);
    return skipped.empty() ? status : status_failed;
}

int run_get(const std::string& image, const std::string& path, const std::string& host_path, bool recursive)
{
    if (recursive)
        return run_get_tree(image, path, host_path);
    auto storage = FileStorage::open(image, false);
    Volume volume(*storage);
    Entry entry = volume.lookup(path).entry;
    if (entry.is_directory())
        throw Error(Errc::is_a_directory, path + " is a directory");
    FILE* out = host_path == "-" ? stdout : std::fopen(host_path.c_str(), "wb");
    if (out == nullptr)
        throw Error(Errc::io, "cannot create " + host_path + ": " + std::strerror(errno));
    bool ok = true;
    try {
        volume.read_file(entry, [&](const uint8_t* data, size_t n) { ok = ok && std::fwrite(data, 1, n, out) == n; });
    } catch (...) {
        if (out != stdout)
            std::fclose(out);
        throw;
    }
    ok = (out == stdout ? std::fflush(out) == 0 : std::fclose(out) == 0) && ok;
    if (!ok)
        throw Error(Errc::io, "cannot write " + host_path + ": " + std::strerror(errno));
    return reading_status(volume);
}

// ---------------------------------------------------------------- mkdir, rm, rmdir

int run_mkdir(const std::string& image, const std::string& path, const std::optional<std::string>& time)
{
    Stamp stamp = stamp_or_now(time);
    auto storage = FileStorage::open(image, true);
    Volume(*storage).make_directory(path, stamp);
    return status_ok;
}

int run_rm(const std::string& image, const std::string& path, bool force, bool leave_orphans)
{
    auto storage = FileStorage::open(image, true);
    Volume(*storage).remove(path, force, leave_orphans);
    return status_ok;
}

int run_rmdir(const std::string& image, const std::string& path)
{
    auto storage = FileStorage::open(image, true);
    Volume(*storage).remove_directory(path);
    return status_ok;
}

// ---------------------------------------------------------------- check

int run_check(const std::string& image, bool quiet, bool strict)
{
    auto storage = FileStorage::open(image, false);
    Scan scan = scan_volume(*storage);
    for (const Finding& f : scan.findings)
        std::printf("block %llu: %s: %s\n", static_cast<unsigned long long>(f.block),
                    f.severity == Severity::error ? "error" : "warning", f.message.c_str());
    size_t errors = scan.count(Severity::error);
    size_t warnings = scan.count(Severity::warning);
    bool sound = errors == 0 && (!strict || warnings == 0);
    if (!quiet) {
        if (scan.findings.empty())
            std::printf("sound: %zu entries, %llu blocks of %u bytes\n", scan.entries.size(),
                        static_cast<unsigned long long>(scan.header.total_blocks), scan.block_size());
        else
            std::printf("%s: %s, %s\n", sound ? "sound" : "not sound", counted(errors, "error").c_str(),
                        counted(warnings, "warning").c_str());
    }
    return sound ? status_ok : status_failed;
}

// ---------------------------------------------------------------- repair

struct RepairArgs {
    std::string image;
    bool dry_run = false;
    bool yes = false;
    bool no_backup = false;
    std::string lost;
};

std::string entries_text(size_t n)
{
    return std::to_string(n) + (n == 1 ? " entry" : " entries");
}

bool confirmed(const std::string& question)
{
    std::printf("%s [y/N] ", question.c_str());
    std::fflush(stdout);
    std::string answer;
    int c;
    while ((c = std::getchar()) != EOF && c != '\n')
        answer += char(c);
    if (c == EOF || !::isatty(0))
        std::printf("\n");
    return answer == "y" || answer == "Y" || answer == "yes" || answer == "YES";
}

void print_left(const Scan& scan)
{
    for (const Finding& f : scan.findings)
        std::printf("left: block %llu: %s: %s\n", static_cast<unsigned long long>(f.block),
                    f.severity == Severity::error ? "error" : "warning", f.message.c_str());
}

// Why a --lost value cannot name the directory repair may have to make, or
// an empty string: a bad value is a bad command line.
std::string lost_directory_problem(const std::string& path)
{
    try {
        std::vector<std::string> names = split_path(path);
        for (const std::string& name : names)
            if (is_device_name(name))
                return "--lost " + path + ": " + rfs::quoted(name) + " is a DOS device name";
        if (names.size() >= max_chain_ordinals)
            return "--lost " + path + " lies too deep for the entries it takes (at most " +
                   std::to_string(max_chain_ordinals - 1) + " levels)";
    } catch (const Error& e) {
        return "--lost " + path + ": " + e.what();
    }
    return "";
}

int run_repair(const RepairArgs& a)
{
    auto storage = FileStorage::open(a.image, !a.dry_run);
    RepairPlan plan = plan_repair(*storage, RepairOptions{a.lost});
    if (!plan.refused.empty()) {
        report("cannot repair " + a.image + ": " + plan.refused);
        return status_failed;
    }
    for (const RepairChange& c : plan.changes)
        std::printf("block %llu: %s: %s\n", static_cast<unsigned long long>(c.block), c.wrong.c_str(),
                    c.done.c_str());
    if (plan.changes.empty() && plan.writes_nothing()) {
        Scan scan = scan_volume(*storage);
        if (scan.findings.empty()) {
            std::printf("sound: nothing to repair (%s)\n", entries_text(scan.entries.size()).c_str());
            return status_ok;
        }
    }
    PlannedStorage planned(*storage, plan);
    Scan after = scan_volume(planned);
    std::string outcome = after.findings.empty()
                              ? "the volume is sound: " + entries_text(after.entries.size())
                              : "still not sound: " + counted(after.findings.size(), "finding") + " left";
    std::string given_up = plan.bytes_cut ? ", " + std::to_string(plan.bytes_cut) + " bytes of file data given up" : "";
    std::string summary = counted(plan.changes.size(), "change") + " in " +
                          counted(plan.blocks().size(), "block") + given_up;
    if (a.dry_run) {
        std::printf("dry run: %s; nothing written; after them %s\n", summary.c_str(), outcome.c_str());
        print_left(after);
        return status_failed;
    }
    if (!a.yes && !confirmed("Make these changes to " + a.image + "?")) {
        std::printf("nothing changed\n");
        return status_failed;
    }
    if (!a.no_backup && !plan.writes_nothing()) {
        std::string backup = a.image + ".repair-backup";
        write_repair_backup(*storage, plan, backup);
        std::printf("backup of blocks");
        for (uint64_t block : plan.blocks())
            std::printf(" %llu", static_cast<unsigned long long>(block));
        std::printf(" in %s\n", backup.c_str());
    }
    apply_repair(*storage, plan);
    Scan now = scan_volume(*storage);
    std::printf("repaired: %s; %s\n", summary.c_str(),
                now.findings.empty() ? ("the volume is sound: " + entries_text(now.entries.size())).c_str()
                                     : ("still not sound: " + counted(now.findings.size(), "finding") + " left").c_str());
    print_left(now);
    return now.findings.empty() ? status_ok : status_failed;
}

// ---------------------------------------------------------------- map

char cell_char(Cell cell)
{
    switch (cell) {
    case Cell::free: return '.';
    case Cell::data: return '#';
    case Cell::partly_free: return ':';
    case Cell::file_entry: return 'F';
    case Cell::directory: return 'D';
    case Cell::header: return 'H';
    case Cell::overlap: return '!';
    }
    return '?';
}

const char* use_name(BlockUse use)
{
    switch (use) {
    case BlockUse::free: return "free";
    case BlockUse::header: return "header";
    case BlockUse::directory: return "directory";
    case BlockUse::file_entry: return "file";
    case BlockUse::data: return "data";
    case BlockUse::overlap: return "OVERLAP";
    }
    return "?";
}

struct MapArgs {
    std::string image;
    unsigned columns = 64;
    unsigned rows = 32;
    bool list = false;
    std::string png;
    unsigned png_columns = 0;  // 0: 64 for a volume of up to 64 rows of 64 blocks, else 256
    std::string svg;
};

int run_map(const MapArgs& a)
{
    auto storage = FileStorage::open(a.image, false);
    Volume volume(*storage);
    const Scan& scan = volume.scan();
    unsigned columns = std::max(1u, a.columns);
    uint64_t per_cell = 1;
    std::vector<Cell> cells = block_cells(scan, uint64_t(columns) * std::max(1u, a.rows), per_cell);
    std::printf("%llu blocks of %u bytes, %llu block%s a character: H header, D directory, F file entry, "
                "# data, : partly free, . free, ! claimed twice\n",
                static_cast<unsigned long long>(volume.total_blocks()), volume.block_size(),
                static_cast<unsigned long long>(per_cell), per_cell == 1 ? "" : "s");
    for (size_t start = 0; start < cells.size(); start += columns) {
        std::string line;
        for (size_t c = start; c < std::min(cells.size(), start + columns); ++c)
            line += cell_char(cells[c]);
        std::printf("%10llu  %s\n", static_cast<unsigned long long>(start * per_cell), line.c_str());
    }
    if (a.list) {
        for (const Region& r : block_regions(scan)) {
            std::string use = use_name(r.use);
            if (r.entry < scan.entries.size())
                use += std::string(11 - use.size(), ' ') + scan.entries[r.entry].name();
            std::printf("%10llu  %10llu  %s\n", static_cast<unsigned long long>(r.first),
                        static_cast<unsigned long long>(r.count), use.c_str());
        }
    }
    if (!a.png.empty()) {
        unsigned png_columns = a.png_columns ? a.png_columns : volume.total_blocks() <= 64 * 64 ? 64 : 256;
        uint64_t png_per_cell = 1;
        std::vector<Cell> png_cells = block_cells(scan, uint64_t(png_columns) * png_columns, png_per_cell);
        std::string scale = std::to_string(png_per_cell) + (png_per_cell == 1 ? " block" : " blocks") + " a cell";
        write_map_png(a.png, png_cells, png_columns, {map_caption(scan), scale});
    }
    if (!a.svg.empty())
        write_map_svg(a.svg, scan, std::filesystem::path(a.image).filename().string());
    return reading_status(volume);
}

// ---------------------------------------------------------------- command line

int run_guarded(const std::function<int()>& command)
{
    try {
        return command();
    } catch (const Error& e) {
        report(e.what());
    } catch (const std::exception& e) {
        report(e.what());
    }
    return status_failed;
}

}  // namespace

int main(int argc, char** argv)
{
    CLI::App app{"rfstool: create, inspect, fill, check and repair root-volume images.\n"
                 "Paths on the volume look like DIR/SUB/FILE.TXT or \\DIR\\FILE; names are 8.3 and upper-cased.\n"
                 "Time stamps are the local time, or SOURCE_DATE_EPOCH (UTC) when it is set.\n"
                 "Exit status: 0 done, 1 refused or failed (check: violations found; repair: not made sound), "
                 "2 bad command line."};
    app.require_subcommand(1);
    std::function<int()> command;

    FormatArgs format_args;
    auto* format = app.add_subcommand("format", "Write a new, empty volume (the image is created or truncated).");
    format->add_option("IMAGE", format_args.image, "image file")->required();
    format->add_option("--size", format_args.size, "size of the volume in bytes, with K, M, G or T (powers of 1024)")
        ->required();
    format->add_option("--bytes-per-sector", format_args.bytes_per_sector, "a power of two (default 512)");
    format->add_option("--sectors-per-block", format_args.sectors_per_block, "a power of two (default 1)");
    format->add_option("--from", format_args.from,
                       "fill the volume with this host folder's tree (8.3 names, at most 6 levels deep)");
    format->add_option("--room", format_args.room,
                       "with --from: free room left behind each file for it to grow, rounded up to whole blocks "
                       "(default 4K)")
        ->needs("--from");
    format->add_option("--time", format_args.time,
                       "with --from: time stamp of every entry (default: each host file's modification time, "
                       "or SOURCE_DATE_EPOCH when it is set)")
        ->needs("--from");
    format->callback([&] { command = [&] { return run_format(format_args); }; });

    std::string image, path, host;
    auto* info = app.add_subcommand("info", "Show the header, the block size, used and free blocks, and the entries.");
    info->add_option("IMAGE", image, "image file")->required();
    info->callback([&] { command = [&] { return run_info(image); }; });

    bool long_form = false;
    auto* ls = app.add_subcommand("ls", "List a directory in ordinal order.\n"
                                        "The long form shows: ordinal, attributes (RHSVDA), size, time stamp, "
                                        "entry block, name.");
    ls->add_option("IMAGE", image, "image file")->required();
    ls->add_option("PATH", path, "directory or file (default: the root)");
    ls->add_flag("-l,--long", long_form, "long form");
    ls->callback([&] { command = [&] { return run_ls(image, path, long_form); }; });

    PutArgs put_args;
    auto* put = app.add_subcommand("put", "Copy a host file onto the volume, behind the last entry.");
    put->add_option("IMAGE", put_args.image, "image file")->required();
    put->add_option("HOSTFILE", put_args.host, "host file, or - for standard input")->required();
    put->add_option("PATH", put_args.path, "new file on the volume; an existing directory takes the host name")
        ->required();
    put->add_option("--attr", put_args.attributes,
                    "attributes: letters R, H, S, A or a number (default A, as the driver leaves a written file)");
    put->add_option("--time", put_args.time, "time stamp: YYYY-MM-DD HH:MM[:SS] or @SECONDS (UTC)");
    put->callback([&] { command = [&] { return run_put(put_args); }; });

    bool recursive = false;
    auto* get = app.add_subcommand("get", "Copy a file from the volume to the host, or with -r a whole directory "
                                          "into a host folder.");
    get->add_option("IMAGE", image, "image file")->required();
    get->add_option("PATH", path, "file on the volume (with -r: a directory, / for the root)")->required();
    get->add_option("HOSTFILE", host, "host file, or - for standard output (with -r: the host folder)")->required();
    get->add_flag("-r,--recursive", recursive,
                  "copy the directory's whole tree; existing host files are not overwritten");
    get->callback([&] { command = [&] { return run_get(image, path, host, recursive); }; });

    std::optional<std::string> time;
    auto* mkdir = app.add_subcommand("mkdir", "Make a directory, behind the last entry.");
    mkdir->add_option("IMAGE", image, "image file")->required();
    mkdir->add_option("PATH", path, "new directory")->required();
    mkdir->add_option("--time", time, "time stamp: YYYY-MM-DD HH:MM[:SS] or @SECONDS (UTC)");
    mkdir->callback([&] { command = [&] { return run_mkdir(image, path, time); }; });

    bool force = false, leave_orphans = false;
    auto* rm = app.add_subcommand("rm", "Remove an entry; its blocks become free, nothing is erased.");
    rm->add_option("IMAGE", image, "image file")->required();
    rm->add_option("PATH", path, "entry to remove")->required();
    rm->add_flag("-f,--force", force, "also remove a read-only entry or an empty directory");
    rm->add_flag("--leave-orphans", leave_orphans,
                 "with --force, also a directory that holds entries; they stay in the chain out of reach")
        ->needs("--force");
    rm->callback([&] { command = [&] { return run_rm(image, path, force, leave_orphans); }; });

    auto* rmdir = app.add_subcommand("rmdir", "Remove an empty directory.");
    rmdir->add_option("IMAGE", image, "image file")->required();
    rmdir->add_option("PATH", path, "directory to remove")->required();
    rmdir->callback([&] { command = [&] { return run_rmdir(image, path); }; });

    bool quiet = false, strict = false;
    auto* check = app.add_subcommand("check", "Verify the volume and report every violation with its block.\n"
                                              "Status 0 only for a sound volume.");
    check->add_option("IMAGE", image, "image file")->required();
    check->add_flag("-q,--quiet", quiet, "print the violations only");
    check->add_flag("--strict", strict, "count warnings as violations too");
    check->callback([&] { command = [&] { return run_check(image, quiet, strict); }; });

    RepairArgs repair_args;
    auto* repair = app.add_subcommand(
        "repair", "Check the volume with the rules of check and mend what can be mended, in place.\n"
                  "Prints one line for each change (block: what was wrong: what is done) and a summary.\n"
                  "Only entry records and the header are written, the header last; file data never.\n"
                  "A volume without any finding is not written. Without --yes it asks once.\n"
                  "Before writing, every block it changes is appended to IMAGE.repair-backup: for each\n"
                  "block its number (8 bytes) and byte count (4 bytes, little-endian), then the bytes;\n"
                  "writing them back from the last to the first undoes the repair.\n"
                  "Status 0 when the volume ends sound, 1 when it could not be made sound (what is left\n"
                  "is listed), also after --dry-run or a declined question, 2 for a bad command line.");
    repair->add_option("IMAGE", repair_args.image, "image file")->required();
    auto* dry_run = repair->add_flag("--dry-run", repair_args.dry_run, "only show the changes; write nothing");
    repair->add_flag("-y,--yes", repair_args.yes, "make the changes without asking")->excludes(dry_run);
    repair->add_option("--lost", repair_args.lost,
                       "directory on the volume for entries whose directory is lost (made when missing; "
                       "default: the root)")
        ->check(lost_directory_problem);
    repair->add_flag("--no-backup", repair_args.no_backup, "write no IMAGE.repair-backup");
    repair->callback([&] { command = [&] { return run_repair(repair_args); }; });

    MapArgs map_args;
    auto* map = app.add_subcommand("map", "Draw where the header, the entries, their data and the free room lie.");
    map->add_option("IMAGE", map_args.image, "image file")->required();
    map->add_option("--columns", map_args.columns, "characters a line (default 64)");
    map->add_option("--rows", map_args.rows, "lines at most; blocks are grouped to fit (default 32)");
    map->add_flag("-l,--list", map_args.list, "also list every run of blocks: first block, count, use, name");
    map->add_option("--png", map_args.png, "also draw the map into this PNG file");
    map->add_option("--svg", map_args.svg, "also draw the map into this SVG file: a legend, and each entry's path, size and blocks as a tooltip");
    map->add_option("--png-columns", map_args.png_columns, "cells a row (and rows at most) in the PNG (default 64 for volumes of up to 4096 blocks, else 256)");
    map->callback([&] { command = [&] { return run_map(map_args); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        int code = app.exit(e);
        return code == 0 ? status_ok : status_usage;
    }
    return run_guarded(command);
}
