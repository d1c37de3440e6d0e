// Shared pieces of the rfstool tests: temporary folders, storages that count
// or pretend to be huge, and running the rfstool binary.
#pragma once

#include "rfstool/volume.h"

#include <cstring>
#include <map>
#include <string>
#include <vector>

namespace rfstest {

// A fresh folder under the system's temporary folder, removed afterwards.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string path(const std::string& name) const { return dir_ + "/" + name; }

private:
    std::string dir_;
};

std::vector<uint8_t> read_host_file(const std::string& path);
void write_host_file(const std::string& path, const std::vector<uint8_t>& bytes);

// Bytes 0, 1, 2... mixed so that a misplaced block shows.
std::vector<uint8_t> pattern(size_t size, uint32_t seed);

// A volume of any size that stores only the pages written to it; the rest
// reads as zeros. For volumes far beyond what fits in memory or on disk.
class SparseStorage final : public rfs::Storage {
public:
    explicit SparseStorage(uint64_t size) : size_(size) {}
    uint64_t size() const override { return size_; }
    bool read(uint64_t offset, void* out, size_t n) override;
    void write(uint64_t offset, const void* in, size_t n) override;

private:
    static constexpr uint64_t page_size = 4096;
    uint64_t size_;
    std::map<uint64_t, std::vector<uint8_t>> pages_;
};

// Passes everything on and counts the reads.
class CountingStorage final : public rfs::Storage {
public:
    explicit CountingStorage(rfs::Storage& inner) : inner_(inner) {}
    uint64_t size() const override { return inner_.size(); }
    bool read(uint64_t offset, void* out, size_t n) override
    {
        ++reads;
        bytes_read += n;
        return inner_.read(offset, out, n);
    }
    void write(uint64_t offset, const void* in, size_t n) override { inner_.write(offset, in, n); }
    size_t reads = 0;
    uint64_t bytes_read = 0;

private:
    rfs::Storage& inner_;
};

// A fresh volume of 64 blocks of 512 bytes holding D1\D2\...\D6, their
// entries in blocks 1 to 6: as deep as the tool makes directories.
rfs::MemoryStorage six_levels_deep(const rfs::Stamp& when);
// An entry written by hand at `block` (of 512 bytes), for what the tool
// refuses to make; nothing links to it.
void put_entry(rfs::MemoryStorage& image, uint32_t block, uint16_t attributes, const std::string& name,
               uint32_t parent, uint32_t next, uint32_t size, const rfs::Stamp& when);

// Little-endian fields poked straight into an image, for damage.
template <typename T>
void poke(rfs::MemoryStorage& image, uint64_t offset, T value)
{
    std::memcpy(image.bytes().data() + offset, &value, sizeof value);
}

struct Run {
    int status;
    std::string out;
    std::string err;
};

// Runs the rfstool binary with these arguments, standard input from
// `input` (a host path, or empty for /dev/null) and extra environment
// entries NAME=VALUE.
Run run_rfstool(const std::vector<std::string>& args, const std::string& input = "",
                const std::vector<std::string>& env = {});

}  // namespace rfstest
