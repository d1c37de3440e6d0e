// Host image files for the disk models.
#include "devices/image_file.h"

#include <sys/types.h>

namespace pcsim {

ImageFile::ImageFile(const std::string& path, bool writable) : path_(path) {
    // Read-write is tried only when asked for; otherwise, or on failure, the file opens read-only
    // and writable_ stays false.
    if (writable) file_ = std::fopen(path.c_str(), "r+b");
    writable_ = file_ != nullptr;
    if (!file_) file_ = std::fopen(path.c_str(), "rb");
    if (!file_) return;
    // The size is the end offset, and stays 0 if seeking to the end fails.
    if (fseeko(file_, 0, SEEK_END) == 0) size_ = uint64_t(ftello(file_));
}

ImageFile::~ImageFile() {
    if (file_) std::fclose(file_);
}

bool ImageFile::read(uint64_t offset, void* data, size_t length) {
    // Comparing length with size_ - offset avoids overflow, and it allows a range that ends
    // exactly at the end of the image.
    if (!file_ || offset > size_ || length > size_ - offset) return false;
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0) return false;
    return std::fread(data, 1, length, file_) == length;
}

bool ImageFile::write(uint64_t offset, const void* data, size_t length) {
    if (!file_ || !writable_ || offset > size_ || length > size_ - offset) return false;
    if (fseeko(file_, off_t(offset), SEEK_SET) != 0) return false;
    if (std::fwrite(data, 1, length, file_) != length) return false;
    // A flush after each write makes host errors show up in this call's result.
    return std::fflush(file_) == 0;
}

}  // namespace pcsim
