// A first-fit allocator over the near heap between bss and the stack.
// Each block starts with a word: its size in bytes (header included), the
// low bit set while it is in use. Free neighbours merge as the list is walked.
#include <stdlib.h>
#include "libc/internal.h"

namespace {
uint16_t heap_begin;
uint16_t heap_end;

inline uint16_t& header(uint16_t at) { return *reinterpret_cast<uint16_t*>(static_cast<uintptr_t>(at)); }
}

void __heap_init(uint16_t begin, uint16_t end)
{
    begin = (begin + 1) & ~1u;
    end &= ~1u;
    heap_begin = begin;
    heap_end = end;
    if (end - begin >= 4)
        header(begin) = end - begin;
    else
        heap_end = heap_begin;
}

void* malloc(size_t n)
{
    if (n == 0 || n > 0xFFF0)
        return nullptr;
    uint16_t need = static_cast<uint16_t>((n + 3) & ~1u);
    for (uint16_t at = heap_begin; at < heap_end;) {
        uint16_t h = header(at);
        uint16_t size = h & ~1u;
        if (!(h & 1)) {
            // Merge the free blocks that follow.
            uint16_t next = at + size;
            while (next < heap_end && !(header(next) & 1)) {
                size += header(next);
                next = at + size;
            }
            header(at) = size;
            if (size >= need) {
                if (size - need >= 4) {
                    header(at + need) = size - need;
                    size = need;
                }
                header(at) = size | 1;
                return reinterpret_cast<void*>(static_cast<uintptr_t>(at + 2));
            }
        }
        at += size;
    }
    return nullptr;
}

void free(void* p)
{
    if (!p)
        return;
    uint16_t at = static_cast<uint16_t>(reinterpret_cast<uintptr_t>(p)) - 2;
    header(at) &= ~1u;
}
