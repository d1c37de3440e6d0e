// MD5 (RFC 1321). The block function is fully unrolled: it runs over every
// guarded file at every boot, and on a 386 the loop bookkeeping and table
// look-ups of a compact version would cost about as much as the rounds.
#include "md5.h"

namespace {

// Adds little-endian word i of a block to x. On x86 (the target and the
// usual hosts) this is one add from memory. Written as a plain load, the
// compiler keeps each word for its later rounds, has too few registers for
// them under -m16 and spills them to the stack, which costs two or three
// instructions a step; the asm reads the word afresh where it is used.
#if defined(__i386__) || defined(__x86_64__)
typedef uint32_t __attribute__((may_alias)) message_word;
#endif

inline uint32_t add_word(uint32_t x, const uint8_t* block, int i)
{
#if defined(__i386__) || defined(__x86_64__)
    asm("addl %1, %0" : "+r"(x) : "m"(*reinterpret_cast<const message_word*>(block + 4 * i)));
    return x;
#else
    const uint8_t* p = block + 4 * i;
    return x + (uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24);
#endif
}

inline uint32_t rotate_left(uint32_t x, int n)
{
    return (x << n) | (x >> (32 - n));
}

// The four round functions, in forms that need no NOT where one can be saved.
inline uint32_t round_f(uint32_t x, uint32_t y, uint32_t z) { return z ^ (x & (y ^ z)); }
inline uint32_t round_g(uint32_t x, uint32_t y, uint32_t z) { return y ^ (z & (x ^ y)); }
inline uint32_t round_h(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
inline uint32_t round_i(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

#define MD5_STEP(fn, a, b, c, d, k, s, t) \
    a = b + rotate_left(add_word(a + fn(b, c, d) + uint32_t(t), block, k), s)

}  // namespace

void md5_block(uint32_t abcd[4], const uint8_t* block)
{
    uint32_t a = abcd[0], b = abcd[1], c = abcd[2], d = abcd[3];

    MD5_STEP(round_f, a, b, c, d, 0, 7, 0xd76aa478);
    MD5_STEP(round_f, d, a, b, c, 1, 12, 0xe8c7b756);
    MD5_STEP(round_f, c, d, a, b, 2, 17, 0x242070db);
    MD5_STEP(round_f, b, c, d, a, 3, 22, 0xc1bdceee);
    MD5_STEP(round_f, a, b, c, d, 4, 7, 0xf57c0faf);
    MD5_STEP(round_f, d, a, b, c, 5, 12, 0x4787c62a);
    MD5_STEP(round_f, c, d, a, b, 6, 17, 0xa8304613);
    MD5_STEP(round_f, b, c, d, a, 7, 22, 0xfd469501);
    MD5_STEP(round_f, a, b, c, d, 8, 7, 0x698098d8);
    MD5_STEP(round_f, d, a, b, c, 9, 12, 0x8b44f7af);
    MD5_STEP(round_f, c, d, a, b, 10, 17, 0xffff5bb1);
    MD5_STEP(round_f, b, c, d, a, 11, 22, 0x895cd7be);
    MD5_STEP(round_f, a, b, c, d, 12, 7, 0x6b901122);
    MD5_STEP(round_f, d, a, b, c, 13, 12, 0xfd987193);
    MD5_STEP(round_f, c, d, a, b, 14, 17, 0xa679438e);
    MD5_STEP(round_f, b, c, d, a, 15, 22, 0x49b40821);

    MD5_STEP(round_g, a, b, c, d, 1, 5, 0xf61e2562);
    MD5_STEP(round_g, d, a, b, c, 6, 9, 0xc040b340);
    MD5_STEP(round_g, c, d, a, b, 11, 14, 0x265e5a51);
    MD5_STEP(round_g, b, c, d, a, 0, 20, 0xe9b6c7aa);
    MD5_STEP(round_g, a, b, c, d, 5, 5, 0xd62f105d);
    MD5_STEP(round_g, d, a, b, c, 10, 9, 0x02441453);
    MD5_STEP(round_g, c, d, a, b, 15, 14, 0xd8a1e681);
    MD5_STEP(round_g, b, c, d, a, 4, 20, 0xe7d3fbc8);
    MD5_STEP(round_g, a, b, c, d, 9, 5, 0x21e1cde6);
    MD5_STEP(round_g, d, a, b, c, 14, 9, 0xc33707d6);
    MD5_STEP(round_g, c, d, a, b, 3, 14, 0xf4d50d87);
    MD5_STEP(round_g, b, c, d, a, 8, 20, 0x455a14ed);
    MD5_STEP(round_g, a, b, c, d, 13, 5, 0xa9e3e905);
    MD5_STEP(round_g, d, a, b, c, 2, 9, 0xfcefa3f8);
    MD5_STEP(round_g, c, d, a, b, 7, 14, 0x676f02d9);
    MD5_STEP(round_g, b, c, d, a, 12, 20, 0x8d2a4c8a);

    MD5_STEP(round_h, a, b, c, d, 5, 4, 0xfffa3942);
    MD5_STEP(round_h, d, a, b, c, 8, 11, 0x8771f681);
    MD5_STEP(round_h, c, d, a, b, 11, 16, 0x6d9d6122);
    MD5_STEP(round_h, b, c, d, a, 14, 23, 0xfde5380c);
    MD5_STEP(round_h, a, b, c, d, 1, 4, 0xa4beea44);
    MD5_STEP(round_h, d, a, b, c, 4, 11, 0x4bdecfa9);
    MD5_STEP(round_h, c, d, a, b, 7, 16, 0xf6bb4b60);
    MD5_STEP(round_h, b, c, d, a, 10, 23, 0xbebfbc70);
    MD5_STEP(round_h, a, b, c, d, 13, 4, 0x289b7ec6);
    MD5_STEP(round_h, d, a, b, c, 0, 11, 0xeaa127fa);
    MD5_STEP(round_h, c, d, a, b, 3, 16, 0xd4ef3085);
    MD5_STEP(round_h, b, c, d, a, 6, 23, 0x04881d05);
    MD5_STEP(round_h, a, b, c, d, 9, 4, 0xd9d4d039);
    MD5_STEP(round_h, d, a, b, c, 12, 11, 0xe6db99e5);
    MD5_STEP(round_h, c, d, a, b, 15, 16, 0x1fa27cf8);
    MD5_STEP(round_h, b, c, d, a, 2, 23, 0xc4ac5665);

    MD5_STEP(round_i, a, b, c, d, 0, 6, 0xf4292244);
    MD5_STEP(round_i, d, a, b, c, 7, 10, 0x432aff97);
    MD5_STEP(round_i, c, d, a, b, 14, 15, 0xab9423a7);
    MD5_STEP(round_i, b, c, d, a, 5, 21, 0xfc93a039);
    MD5_STEP(round_i, a, b, c, d, 12, 6, 0x655b59c3);
    MD5_STEP(round_i, d, a, b, c, 3, 10, 0x8f0ccc92);
    MD5_STEP(round_i, c, d, a, b, 10, 15, 0xffeff47d);
    MD5_STEP(round_i, b, c, d, a, 1, 21, 0x85845dd1);
    MD5_STEP(round_i, a, b, c, d, 8, 6, 0x6fa87e4f);
    MD5_STEP(round_i, d, a, b, c, 15, 10, 0xfe2ce6e0);
    MD5_STEP(round_i, c, d, a, b, 6, 15, 0xa3014314);
    MD5_STEP(round_i, b, c, d, a, 13, 21, 0x4e0811a1);
    MD5_STEP(round_i, a, b, c, d, 4, 6, 0xf7537e82);
    MD5_STEP(round_i, d, a, b, c, 11, 10, 0xbd3af235);
    MD5_STEP(round_i, c, d, a, b, 2, 15, 0x2ad7d2bb);
    MD5_STEP(round_i, b, c, d, a, 9, 21, 0xeb86d391);

    abcd[0] += a;
    abcd[1] += b;
    abcd[2] += c;
    abcd[3] += d;
}

void md5_start(md5_state* state)
{
    state->abcd[0] = 0x67452301;
    state->abcd[1] = 0xefcdab89;
    state->abcd[2] = 0x98badcfe;
    state->abcd[3] = 0x10325476;
    state->bytes_low = 0;
    state->bytes_high = 0;
}

void md5_feed(md5_state* state, const void* data, size_t length)
{
    const uint8_t* in = static_cast<const uint8_t*>(data);
    unsigned used = state->bytes_low & 63;

    uint32_t before = state->bytes_low;
    state->bytes_low += uint32_t(length);
    if (state->bytes_low < before)
        ++state->bytes_high;

    // Top up a block begun by an earlier call.
    if (used != 0) {
        unsigned room = 64 - used;
        if (length < room) {
            __builtin_memcpy(state->pending + used, in, length);
            return;
        }
        __builtin_memcpy(state->pending + used, in, room);
        md5_block(state->abcd, state->pending);
        in += room;
        length -= room;
    }
    // Whole blocks straight from the caller's buffer: the usual 512-byte
    // reads never touch the pending copy.
    for (; length >= 64; length -= 64, in += 64)
        md5_block(state->abcd, in);
    __builtin_memcpy(state->pending, in, length);
}

static void put_le32(uint8_t* out, uint32_t value)
{
    for (int i = 0; i < 4; ++i, value >>= 8)
        out[i] = uint8_t(value);
}

void md5_finish(md5_state* state, uint8_t digest[16])
{
    // The padding: one 1 bit, zeros up to 56 bytes into a block, then the
    // message length in bits, low word first.
    uint8_t tail[72];
    unsigned used = state->bytes_low & 63;
    unsigned pad = (used < 56 ? 56 : 120) - used;
    __builtin_memset(tail, 0, pad);
    tail[0] = 0x80;
    put_le32(tail + pad, state->bytes_low << 3);
    put_le32(tail + pad + 4, state->bytes_high << 3 | state->bytes_low >> 29);

    uint32_t low = state->bytes_low, high = state->bytes_high;
    md5_feed(state, tail, pad + 8);
    state->bytes_low = low;
    state->bytes_high = high;

    for (int i = 0; i < 4; ++i)
        put_le32(digest + 4 * i, state->abcd[i]);
}

void md5_hex(const uint8_t digest[16], char text[33])
{
    static const char digits[] = "0123456789ABCDEF";
    for (int i = 0; i < 16; ++i) {
        text[2 * i] = digits[digest[i] >> 4];
        text[2 * i + 1] = digits[digest[i] & 15];
    }
    text[32] = 0;
}
