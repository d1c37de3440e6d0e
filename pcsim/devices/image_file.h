// A disk or disc image on the host, read and written at byte offsets.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace pcsim {

class ImageFile {
public:
    ImageFile() = default;
    // Opens read-write when possible and `writable`, else read-only.
    // is_open() tells whether it worked.
    ImageFile(const std::string& path, bool writable);
    ~ImageFile();
    ImageFile(const ImageFile&) = delete;
    ImageFile& operator=(const ImageFile&) = delete;

    bool is_open() const { return file_ != nullptr; }
    bool writable() const { return writable_; }
    uint64_t size() const { return size_; }
    const std::string& path() const { return path_; }
    // Both fail (false) for a range outside the image or on a host error.
    bool read(uint64_t offset, void* data, size_t length);
    bool write(uint64_t offset, const void* data, size_t length);

private:
    std::FILE* file_ = nullptr;
    bool writable_ = false;
    uint64_t size_ = 0;
    std::string path_;
};

}  // namespace pcsim
