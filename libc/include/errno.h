// Last error of the file layer: the kernel's error code of the failed call.
#pragma once
extern int errno;
enum {
    EDOS_FILE_NOT_FOUND = 2,
    EDOS_PATH_NOT_FOUND = 3,
    EDOS_TOO_MANY_OPEN = 4,
    EDOS_ACCESS_DENIED = 5,
    EDOS_BAD_HANDLE = 6,
    EDOS_NO_MEMORY = 8,
    EDOS_INVALID = 0x0C,
};
#define ENOENT EDOS_FILE_NOT_FOUND
#define EACCES EDOS_ACCESS_DENIED
#define EBADF EDOS_BAD_HANDLE
#define ENOMEM EDOS_NO_MEMORY
#define EINVAL EDOS_INVALID
#define ENOSPC 0x27
#define EIO 0x1F
