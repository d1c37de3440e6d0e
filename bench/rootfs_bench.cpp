// ROOTFS.COM's figures, measured in the emulated PC: the resident size and
// its parts, the deepest use of the driver's stack and what is left of it,
// the kernel seek calls of one move over 1, 2^10, 2^20 and 2^24 blocks, and
// the instructions of name lookups and of reading 64 KiB through slot 7.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>

#include "rig.h"

using namespace rootfs_test;

namespace {

void sizes()
{
    unsigned end = symbol_from_map("__resident_end");
    unsigned state = symbol_from_map("rootfs_state"), state_end = symbol_from_map("rootfs_state_end");
    unsigned variables = symbol_from_map("rootfs_variables");
    unsigned guard = symbol_from_map("rootfs_stack_guard");
    unsigned bottom = symbol_from_map("rootfs_stack_bottom"), top = symbol_from_map("rootfs_stack_top");
    unsigned code = variables - state_end, fixed_state = state_end - state, own_state = end - variables;
    unsigned stack = top - guard;
    std::printf("resident: %u paragraphs (%u bytes from the prefix)\n", end / 16, end);
    std::printf("  prefix 256 (%u of them guard and stack)\n", 0x100 - guard);
    std::printf("  stack: %u bytes (guard %u, stack %u from %Xh to %Xh: %u in the prefix, %u in the image)\n",
                stack, bottom - guard, top - bottom, bottom, top, 0x100 - bottom, top - 0x100);
    std::printf("  code: %.1f paragraphs, %u bytes (entry stubs, code, constants)\n", code / 16.0, code);
    std::printf("  state: %.1f paragraphs, %u bytes (fixed state %u, variables and padding %u)\n",
                (fixed_state + own_state) / 16.0, fixed_state + own_state, fixed_state, own_state);
}

// The deepest requests on a machine whose firmware and kernel services use
// 256 bytes below the caller's stack pointer, as the rig's machine does:
// the depth counts every byte written below the stack's top, the
// services' use included.
void stack_depth()
{
    Rig rig;
    DeepestRequests deepest = run_deepest_requests(rig);
    unsigned size = symbol_from_map("rootfs_stack_top") - symbol_from_map("rootfs_stack_bottom");
    unsigned used = rig.stack_used();
    std::printf("stack: worst depth %u of %u bytes with services using %u bytes below the caller, margin %u "
                "(read %u bytes, wrote %u, %zu critical-error calls), guard %s\n",
                used, size, unsigned(pcsim::kTypicalFirmwareStack), size - used, deepest.bytes_read,
                deepest.bytes_written, rig.machine().critical_error_calls().size(),
                rig.stack_guard() == 0x4B434154u ? "intact" : "CHANGED");
}

void put_entry(std::fstream& f, uint64_t block, uint32_t next, const char* name)
{
    rfs::directory_entry e{};
    e.next = next;
    std::memcpy(e.name, name, std::min(sizeof e.name, std::strlen(name) + 1));
    f.seekp(std::streamoff(block * 512));
    f.write(reinterpret_cast<const char*>(&e), sizeof e);
}

// Entries at blocks 1, 2, 2 + 2^10, 2 + 2^10 + 2^20, and 2^24 further: a
// walk to the last moves the handle by each distance once.
void seek_calls()
{
    const uint32_t distances[] = {1, 1u << 10, 1u << 20, 1u << 24};
    uint32_t blocks[5] = {1};
    for (int i = 0; i < 4; ++i)
        blocks[i + 1] = blocks[i] + distances[i];
    Rig rig;
    rig.format(blocks[4] + 8);
    rig.close_volume();
    {
        std::fstream f(rig.image(), std::ios::in | std::ios::out | std::ios::binary);
        for (int i = 0; i < 5; ++i)
            put_entry(f, blocks[i], i < 4 ? blocks[i + 1] : 0, ("E" + std::to_string(i)).c_str());
        uint32_t first = 1;
        f.seekp(64);
        f.write(reinterpret_cast<const char*>(&first), 4);
    }
    rig.install();
    rig.mount_and_prepare();
    rig.put32(Rig::kernel_seg(), kRecords, uint32_t(kFarSeg) << 16);
    std::vector<Rig::Seek> seeks = rig.seeks_during([&] { rig.call_ordinal(get_entry_name, 4, kRecords); });
    // Each move from an entry starts with the seek back over the 48 bytes read.
    std::vector<int> per_move;
    for (const auto& s : seeks) {
        if (s.mode == 1 && s.distance == -48)
            per_move.push_back(0);
        if (!per_move.empty())
            ++per_move.back();
    }
    for (size_t i = 0; i < per_move.size() && i < 4; ++i)
        std::printf("seek_block over %u blocks: %d kernel seek calls\n", distances[i], per_move[i]);
}

void lookups_and_reads()
{
    Rig rig;
    rig.format(256);
    rfs::Volume& v = rig.volume();
    // A root of 100 entries: 99 empty files, then the 64 KiB file.
    for (int i = 0; i < 99; ++i)
        v.add_file("F" + std::to_string(i), std::vector<uint8_t>{}, {0, {}});
    uint32_t block = v.add_file("BIG", std::vector<uint8_t>(65536, 7), {0, {}}).entry.block;
    rig.install();
    rig.mount_and_prepare();
    rig.put32(Rig::kernel_seg(), kRecords, uint32_t(kFarSeg) << 16);
    for (uint32_t ordinal : {0u, 99u}) {
        uint64_t before = rig.machine().instructions();
        rig.call_ordinal(get_entry_name, ordinal, kRecords);
        std::printf("get_entry_name of ordinal %u in a directory of 100 entries: %llu instructions\n", ordinal,
                    static_cast<unsigned long long>(rig.machine().instructions() - before));
    }
    put_read_records(rig, 99, block, 65536);
    for (uint16_t segment : {uint16_t(0), uint16_t(kFarSeg + 0x1000)}) {
        auto& calls = rig.machine().statistics().kernel_calls;
        uint64_t seeks = calls.count(0x42) ? calls.at(0x42) : 0;
        uint64_t before = rig.machine().instructions();
        uint32_t total = 0;
        for (uint32_t position = 0; position < 65536; position += 512) {
            total += transfer(rig, read_file, position, 512, segment);
        }
        uint64_t spent = rig.machine().instructions() - before;
        std::printf("64 KiB through slot 7 in 512-byte requests, %s: %u bytes, %llu instructions "
                    "(%.1f a byte), %llu seek calls\n",
                    segment ? "entry block in the open-file record" : "found through the path record", total,
                    static_cast<unsigned long long>(spent), double(spent) / 65536,
                    static_cast<unsigned long long>(calls.at(0x42) - seeks));
    }
}

}  // namespace

int main()
{
    sizes();
    stack_depth();
    seek_calls();
    lookups_and_reads();
    return 0;
}
