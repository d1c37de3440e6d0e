// Byte copies in the kernel's segment and between any two segments; the
// compiler's own memcpy/memset calls land here too.
#include "kernel/core/kernel.h"

extern "C" void* memcpy(void* dst, const void* src, unsigned n)
{
    void* d = dst;
    asm volatile("rep movsb" : "+D"(d), "+S"(src), "+c"(n) : : "memory");
    return dst;
}

extern "C" void* memset(void* dst, int v, unsigned n)
{
    void* d = dst;
    asm volatile("rep stosb" : "+D"(d), "+c"(n) : "a"(v) : "memory");
    return dst;
}

extern "C" void* memmove(void* dst, const void* src, unsigned n)
{
    uint8_t* d = static_cast<uint8_t*>(dst);
    const uint8_t* s = static_cast<const uint8_t*>(src);
    if (d < s)
        return memcpy(dst, src, n);
    while (n--)
        d[n] = s[n];
    return dst;
}

extern "C" int memcmp(const void* a, const void* b, unsigned n)
{
    const uint8_t* x = static_cast<const uint8_t*>(a);
    const uint8_t* y = static_cast<const uint8_t*>(b);
    for (unsigned i = 0; i < n; ++i)
        if (x[i] != y[i])
            return x[i] - y[i];
    return 0;
}

void mem_copy(void* dst, const void* src, uint16_t n) { memcpy(dst, src, n); }
void mem_set(void* dst, uint8_t v, uint16_t n) { memset(dst, v, n); }
bool mem_equal(const void* a, const void* b, uint16_t n) { return memcmp(a, b, n) == 0; }

uint16_t str_len(const char* s)
{
    uint16_t n = 0;
    while (s[n])
        ++n;
    return n;
}

void far_move(far_ptr dst, far_ptr src, uint16_t n)
{
    asm volatile("pushw %%ds\n\t"
                 "pushw %%es\n\t"
                 "movw %w[es_], %%es\n\t"
                 "movw %w[ds_], %%ds\n\t"
                 "rep movsb\n\t"
                 "popw %%es\n\t"
                 "popw %%ds"
                 : "+D"(dst.off), "+S"(src.off), "+c"(n)
                 : [ds_] "a"(src.seg), [es_] "d"(dst.seg)
                 : "memory");
}

void far_fill(far_ptr dst, uint8_t v, uint16_t n)
{
    asm volatile("pushw %%es\n\t"
                 "movw %w[es_], %%es\n\t"
                 "rep stosb\n\t"
                 "popw %%es"
                 : "+D"(dst.off), "+c"(n)
                 : "a"(v), [es_] "d"(dst.seg)
                 : "memory");
}
