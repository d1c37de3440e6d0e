// The resident part as one unit, so that the compiler sees every call and
// keeps no copy of a function for callers outside: its only entry is
// rootfs_request, and rootfs_scratch is named by the entry stubs.
#include "rootfs/res_dispatch.cpp"
#include "rootfs/res_volume.cpp"
#include "rootfs/res_chain.cpp"
#include "rootfs/res_directory.cpp"
#include "rootfs/res_files.cpp"
