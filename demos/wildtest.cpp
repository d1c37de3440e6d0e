// A case-insensitive wildcard matcher for file names, tried on three fixed
// patterns. One forward pass, no backtracking: a '*' jumps to the first
// occurrence of the character behind it.
#include <stdint.h>
#include <stdio.h>
#include "platform/x86.h"

namespace {

inline uint8_t byte_at(far_ptr p)
{
    set_fs(p.seg);
    return rdfs8(p.off);
}

inline uint8_t fold_case(uint8_t c)
{
    return (c >= 'a' && c <= 'z') ? c - 0x20 : c;
}

}  // namespace

// First position at or after `at` whose byte equals `c`, both folded; the
// terminator takes part, so searching for 0 finds the end. Null if absent.
far_ptr find_char_folded(far_ptr at, uint8_t c)
{
    uint8_t want = fold_case(c);
    for (;; ++at.off) {
        uint8_t here = byte_at(at);
        if (fold_case(here) == want)
            return at;
        if (here == 0)
            return far_ptr{0, 0};
    }
}

// 0 on a match; otherwise which kind of mismatch stopped the pass:
// 1 for differing characters, the character behind a '*' that does not
// occur, or pattern byte minus name byte when one string ended first.
int16_t wild_match(far_ptr pattern, far_ptr name)
{
    for (;;) {
        uint8_t p = byte_at(pattern);
        uint8_t n = byte_at(name);
        if (p == 0 || n == 0)
            return static_cast<int16_t>(p - n);
        if (p == '?') {
            ++pattern.off;
            ++name.off;
        } else if (p == '*') {
            ++pattern.off;
            uint8_t after = byte_at(pattern);
            far_ptr found = find_char_folded(name, after);
            if (far_is_null(found))
                return after;
            name = found;
        } else if (fold_case(p) != fold_case(n)) {
            return 1;
        } else {
            ++pattern.off;
            ++name.off;
        }
    }
}

#ifndef WILDTEST_NO_MAIN
namespace {
far_ptr near_string(const char* s)
{
    return make_far(get_ds(), static_cast<uint16_t>(reinterpret_cast<uintptr_t>(s)));
}
}

int main()
{
    static const char name[] = "AUTOEXEC.BAT";
    static const char* const patterns[] = {"*.*", "*.bat", "COMMAND.COM"};
    int written = 0;
    for (const char* pattern : patterns)
        written = printf("%i\n", wild_match(near_string(pattern), near_string(name)));
    // The status is what the last output reported: 2 characters, or -1.
    return written;
}
#endif
