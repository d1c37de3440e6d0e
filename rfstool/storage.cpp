// Image storage: files through pread/pwrite, and memory for tests and fuzzing.
#include "rfstool/volume.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace rfs {

namespace {

std::string system_error(const std::string& what, const std::string& path)
{
    return what + " " + path + ": " + std::strerror(errno);
}

bool inside(uint64_t offset, size_t n, uint64_t size)
{
    return offset <= size && n <= size - offset;
}

}  // namespace

FileStorage::FileStorage(int fd, uint64_t size, std::string path)
    : fd_(fd), size_(size), path_(std::move(path))
{
}

FileStorage::~FileStorage()
{
    ::close(fd_);
}

std::unique_ptr<FileStorage> FileStorage::open(const std::string& path, bool writable)
{
    int fd = ::open(path.c_str(), (writable ? O_RDWR : O_RDONLY) | O_CLOEXEC);
    if (fd < 0)
        throw Error(Errc::io, system_error("cannot open", path));
    // Seeking to the end measures regular files and block devices alike.
    off_t end = ::lseek(fd, 0, SEEK_END);
    if (end < 0) {
        std::string message = system_error("cannot measure", path);
        ::close(fd);
        throw Error(Errc::io, message);
    }
    return std::unique_ptr<FileStorage>(new FileStorage(fd, uint64_t(end), path));
}

std::unique_ptr<FileStorage> FileStorage::create(const std::string& path, uint64_t size)
{
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0)
        throw Error(Errc::io, system_error("cannot create", path));
    if (::ftruncate(fd, off_t(size)) != 0) {
        std::string message = system_error("cannot size", path);
        ::close(fd);
        throw Error(Errc::io, message);
    }
    return std::unique_ptr<FileStorage>(new FileStorage(fd, size, path));
}

bool FileStorage::read(uint64_t offset, void* out, size_t n)
{
    if (!inside(offset, n, size_))
        return false;
    auto* bytes = static_cast<uint8_t*>(out);
    while (n > 0) {
        ssize_t got = ::pread(fd_, bytes, n, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        bytes += got;
        offset += uint64_t(got);
        n -= size_t(got);
    }
    return true;
}

void FileStorage::write(uint64_t offset, const void* in, size_t n)
{
    if (!inside(offset, n, size_))
        throw Error(Errc::io, "write beyond the end of " + path_);
    auto* bytes = static_cast<const uint8_t*>(in);
    while (n > 0) {
        ssize_t put = ::pwrite(fd_, bytes, n, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            throw Error(Errc::io, system_error("cannot write", path_));
        bytes += put;
        offset += uint64_t(put);
        n -= size_t(put);
    }
}

bool MemoryStorage::read(uint64_t offset, void* out, size_t n)
{
    if (!inside(offset, n, bytes_.size()))
        return false;
    if (n > 0)
        std::memcpy(out, bytes_.data() + offset, n);
    return true;
}

void MemoryStorage::write(uint64_t offset, const void* in, size_t n)
{
    if (!inside(offset, n, bytes_.size()))
        throw Error(Errc::io, "write beyond the end of the image in memory");
    if (n > 0)
        std::memcpy(bytes_.data() + offset, in, n);
}

}  // namespace rfs
