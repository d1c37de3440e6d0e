// Drives and open files. A drive letter is served by a set of operations:
// the kernel's own boot drive and RAM drive, or a registered filesystem
// driver's drive, whose operations far-call its entries (with DS = SS = the
// kernel's segment, on the kernel's stack) and keep the driver's records in
// the kernel's data; the handle and path services above them do not change.
// Raw volumes ("DRV:" and a letter) are open files of a kind of their own
// over the BIOS disk a raw mount names.
#pragma once

#include "kernel/core/kernel.h"

constexpr uint8_t kAttrReadOnly = 0x01, kAttrHidden = 0x02, kAttrSystem = 0x04, kAttrVolume = 0x08,
                  kAttrDirectory = 0x10, kAttrArchive = 0x20;

// One directory entry as the services see it. A directory is named by an
// id its drive gives (0: the root).
struct DirEntry {
    char name[11];          // blank-padded 8.3 without the dot
    uint8_t attributes;
    uint16_t time, date;
    uint32_t size;
    uint16_t id;            // the file or directory
};

struct OpenFile;
struct Drive;

struct FsOps {
    // The index-th entry of directory `dir`; kErrNoMoreFiles past the last.
    uint16_t (*entry)(Drive& d, uint16_t dir, uint16_t index, DirEntry& out);
    // The directory holding directory `dir` (the root for the root).
    uint16_t (*parent)(Drive& d, uint16_t dir);
    uint16_t (*read)(Drive& d, OpenFile& f, far_ptr buffer, uint16_t n, uint16_t& got);
    uint16_t (*write)(Drive& d, OpenFile& f, far_ptr buffer, uint16_t n, uint16_t& put);
    // The file's size becomes its position (a write of 0 bytes).
    uint16_t (*truncate)(Drive& d, OpenFile& f);
    // A new empty file, or an existing one emptied.
    uint16_t (*create)(Drive& d, uint16_t dir, const char* name11, uint8_t attributes, DirEntry& out);
    uint16_t (*remove)(Drive& d, uint16_t id);
    uint16_t (*rename)(Drive& d, uint16_t id, uint16_t new_dir, const char* name11);
    uint16_t (*make_directory)(Drive& d, uint16_t dir, const char* name11);
    uint16_t (*remove_directory)(Drive& d, uint16_t id);
    uint16_t (*set_attributes)(Drive& d, uint16_t id, uint8_t attributes);
    uint16_t (*set_time)(Drive& d, uint16_t id, uint16_t time, uint16_t date);
    // AH=36h: sectors per cluster, bytes per sector, free and total clusters.
    void (*space)(Drive& d, uint16_t& spc, uint16_t& bps, uint16_t& free, uint16_t& total);
    bool writable;
};

struct Drive {
    const FsOps* ops;       // null: no drive at this letter
    uint16_t cwd;           // current directory id
};
extern Drive drives[26];
extern uint8_t current_drive;

enum FileKind : uint8_t { kFree = 0, kConsole, kNul, kFile };

struct OpenFile {
    uint8_t refs;           // handles naming it, in every program's table
    FileKind kind;
    uint8_t drive;
    uint8_t access;         // 0 read, 1 write, 2 both
    uint8_t no_inherit;
    uint8_t raw;            // a device set raw by IOCTL
    uint8_t written;
    uint16_t id;
    uint16_t time, date;
    uint32_t position;
    uint32_t size;
};
constexpr int kOpenFiles = 40;
extern OpenFile open_files[kOpenFiles];

// The handles of a program: 20 bytes at PSP:18h, naming open files.
constexpr int kHandles = 20;
void files_init();
uint16_t handle_open(const char* path, uint8_t mode, uint16_t& handle);
uint16_t handle_create(const char* path, uint8_t attributes, bool exclusive, uint16_t& handle);
OpenFile* handle_file(uint16_t handle);
uint16_t handle_close(uint16_t psp, uint16_t handle);
uint16_t handle_read(uint16_t handle, far_ptr buffer, uint16_t n, uint16_t& got);
uint16_t handle_write(uint16_t handle, far_ptr buffer, uint16_t n, uint16_t& put);
uint16_t handle_seek(uint16_t handle, uint8_t whence, int32_t distance, uint32_t& position);
// An open file the kernel holds for itself (program loading): no handle.
uint16_t kernel_open(const char* path, int& index);
void kernel_close(int index);
uint16_t file_read(OpenFile& f, far_ptr buffer, uint16_t n, uint16_t& got);

// Path names: the drive, the directory holding the last part, that part as
// 11 blank-padded characters (wildcards kept), and whether a last part was given.
struct Resolved {
    uint8_t drive;
    uint16_t dir;
    char name[11];
    bool has_name;
};
uint16_t resolve(const char* path, Resolved& out);
// Looks `name11` up in a directory; kErrFileNotFound when absent.
uint16_t lookup(Drive& d, uint16_t dir, const char* name11, DirEntry& out);
void to_name11(const char* part, uint16_t len, char* name11);
// "NAME.EXT" from 11 characters; returns the length.
uint16_t from_name11(const char* name11, char* out);
bool name_matches(const char* name11, const char* pattern11);
// The path of a directory below its drive's root, as AH=47h answers it.
void directory_path(uint8_t drive, uint16_t dir, char* out, uint16_t size);

void path_service(Frame& f, uint8_t ah);
void handle_service(Frame& f, uint8_t ah);
void find_first(Frame& f);
void find_next(Frame& f);
void inherit_handles(uint16_t parent, uint16_t child);
void close_all_handles(uint16_t psp);

// The drives the kernel serves itself.
extern const FsOps boot_fs_ops;
extern const FsOps ram_fs_ops;
uint16_t boot_fs_init();          // reads C:'s file table
void ram_fs_init(uint16_t seg, uint16_t paragraphs);
// The boot drive's first-program command line, from its header.
extern char first_program[128];
