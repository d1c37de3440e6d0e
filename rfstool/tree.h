// Whole folder trees in and out of a volume: a host folder laid out as a
// new volume in one go, and a directory of the volume copied to the host.
#pragma once

#include "rfstool/volume.h"

#include <optional>
#include <string>
#include <vector>

namespace rfs {

// One host file or folder bound for the volume, in the order the entries
// are written: every folder before what it holds, names sorted.
struct TreeItem {
    std::string path;         // on the volume, as DIR\SUB\NAME.EXT
    std::string host;         // host path
    bool directory = false;
    uint32_t size = 0;
    uint16_t attributes = 0;
    Stamp stamp;
};

// Walks a host folder and checks that the volume can hold its names and
// depth: 8.3 names (upper-cased; two names that become equal are refused),
// at most max_chain_ordinals levels, files below 4 GiB, only regular files
// and folders (links are followed). `stamp`, when given, stamps every
// entry; otherwise each takes its host modification time. Throws Error.
// Reads exactly n bytes at offset from a host file being copied in; throws
// if the file cannot be read or has shrunk.
void read_host_file_at(int fd, const std::string& path, uint64_t offset, uint8_t* out, size_t n);

std::vector<TreeItem> collect_tree(const std::string& folder, const std::optional<Stamp>& stamp);

// Blocks the items take on a volume with `room_blocks` free blocks left
// behind each file, block 0 included.
uint64_t blocks_needed(const std::vector<TreeItem>& items, uint32_t block_shift, uint32_t room_blocks);

// Writes the items into an empty volume, each file followed by
// `room_blocks` free blocks it can grow into.
void fill_volume(Volume& volume, const std::vector<TreeItem>& items, uint32_t room_blocks);

// Copies the directory `from` of the volume (or a single file) into the
// host folder `to`, created if missing, keeping names and time stamps. An
// existing host file is not overwritten. Entries whose stored name is not
// a plain 8.3 name, or that repeat a name already copied, are left out and
// reported in `skipped`; nothing is ever written outside `to`.
void extract_tree(const Volume& volume, std::string_view from, const std::string& to,
                  std::vector<std::string>& skipped);

}  // namespace rfs
