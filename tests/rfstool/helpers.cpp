// Shared pieces of the rfstool tests.
#include "helpers.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace rfstest {

TempDir::TempDir()
{
    std::string templ = (std::filesystem::temp_directory_path() / "rfstool-test-XXXXXX").string();
    if (mkdtemp(templ.data()) == nullptr)
        throw std::runtime_error("mkdtemp failed");
    dir_ = templ;
}

TempDir::~TempDir()
{
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

std::vector<uint8_t> read_host_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_host_file(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::vector<uint8_t> pattern(size_t size, uint32_t seed)
{
    std::vector<uint8_t> bytes(size);
    uint32_t x = seed * 2654435761u + 1;
    for (size_t i = 0; i < size; ++i) {
        x = x * 1103515245u + 12345u;
        bytes[i] = uint8_t(x >> 16);
    }
    return bytes;
}

rfs::MemoryStorage six_levels_deep(const rfs::Stamp& when)
{
    rfs::MemoryStorage image(64 * 512);
    rfs::format_volume(image, 64, {});
    rfs::Volume volume(image);
    std::string path;
    for (int depth = 1; depth <= 6; ++depth)
        volume.make_directory(path += "/D" + std::to_string(depth), when);
    return image;
}

void put_entry(rfs::MemoryStorage& image, uint32_t block, uint16_t attributes, const std::string& name,
               uint32_t parent, uint32_t next, uint32_t size, const rfs::Stamp& when)
{
    rfs::Entry e;
    e.block = block;
    e.record.attributes = attributes;
    std::memcpy(e.record.name, name.data(), std::min(name.size(), sizeof e.record.name));
    e.record.parent = parent;
    e.record.next = next;
    e.record.size = size;
    e.set_stamp(when);
    image.write(uint64_t(block) * 512, &e.record, rfs::entry_size);
}

bool SparseStorage::read(uint64_t offset, void* out, size_t n)
{
    if (offset > size_ || n > size_ - offset)
        return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (n > 0) {
        uint64_t page = offset / page_size;
        size_t within = size_t(offset % page_size);
        size_t take = std::min<size_t>(n, page_size - within);
        auto it = pages_.find(page);
        if (it == pages_.end())
            std::memset(bytes, 0, take);
        else
            std::memcpy(bytes, it->second.data() + within, take);
        bytes += take;
        offset += take;
        n -= take;
    }
    return true;
}

void SparseStorage::write(uint64_t offset, const void* in, size_t n)
{
    if (offset > size_ || n > size_ - offset)
        throw rfs::Error(rfs::Errc::io, "write beyond the sparse storage");
    auto* bytes = static_cast<const uint8_t*>(in);
    while (n > 0) {
        uint64_t page = offset / page_size;
        size_t within = size_t(offset % page_size);
        size_t take = std::min<size_t>(n, page_size - within);
        auto& stored = pages_[page];
        stored.resize(page_size);
        std::memcpy(stored.data() + within, bytes, take);
        bytes += take;
        offset += take;
        n -= take;
    }
}

namespace {

std::string slurp(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

Run run_rfstool(const std::vector<std::string>& args, const std::string& input, const std::vector<std::string>& env)
{
    TempDir scratch;
    std::string out_path = scratch.path("out"), err_path = scratch.path("err");
    pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        int in = open(input.empty() ? "/dev/null" : input.c_str(), O_RDONLY);
        int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (in < 0 || out < 0 || err < 0)
            _exit(127);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const std::string& e : env)
            putenv(const_cast<char*>(e.c_str()));
        std::vector<char*> argv{const_cast<char*>(RFSTOOL_PATH)};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        execv(RFSTOOL_PATH, argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return Run{WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), slurp(out_path), slurp(err_path)};
}

}  // namespace rfstest
