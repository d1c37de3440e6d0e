// Compiled with the real-mode target's compiler and flags: the on-disk
// records must mean the same there as on the host.
#include "rootfs/ondisk.h"

static_assert(sizeof(void*) == 4, "built for the 16-bit target");
static_assert(alignof(rfs::directory_entry) <= 4);
static_assert(rfs::used_blocks(0xFFFFFFFFu, 7) == 33554433u);
static_assert(rfs::geometry_usable(512, 1) && !rfs::geometry_usable(500, 1));

// A use the driver will make: the next entry's block and the blocks an entry takes.
uint32_t entry_end(const rfs::directory_entry* e, uint32_t block, uint32_t shift)
{
    return block + rfs::used_blocks(e->size, shift);
}
