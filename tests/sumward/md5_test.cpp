// The MD5 code of the checker, compiled for the host, against the RFC 1321
// test suite, the padding boundaries and the host's md5sum on large inputs.
#include "sumward/md5.h"
#include "sumward_cases.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

namespace {

std::string hex_of(const void* data, size_t length, size_t chunk = 0)
{
    md5_state state;
    md5_start(&state);
    const uint8_t* p = static_cast<const uint8_t*>(data);
    if (chunk == 0)
        chunk = length ? length : 1;
    for (size_t done = 0; done < length; done += chunk)
        md5_feed(&state, p + done, std::min(chunk, length - done));
    uint8_t digest[16];
    md5_finish(&state, digest);
    char text[33];
    md5_hex(digest, text);
    return text;
}

std::string upper(std::string s)
{
    for (char& c : s)
        c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string host_md5sum(const std::vector<uint8_t>& data)
{
    return sumward_test::host_md5sum(std::string(data.begin(), data.end()));
}

std::vector<uint8_t> pseudo_random(size_t length, unsigned seed)
{
    std::mt19937 gen(seed);
    std::vector<uint8_t> data(length);
    for (auto& b : data)
        b = uint8_t(gen());
    return data;
}

TEST(Md5, Rfc1321Suite)
{
    const struct {
        const char* message;
        const char* digest;
    } cases[] = {
        {"", "D41D8CD98F00B204E9800998ECF8427E"},
        {"a", "0CC175B9C0F1B6A831C399E269772661"},
        {"abc", "900150983CD24FB0D6963F7D28E17F72"},
        {"message digest", "F96B697D7CB7938D525A2F31AAF161D0"},
        {"abcdefghijklmnopqrstuvwxyz", "C3FCD3D76192E4007DFB496CCA67E13B"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "D174AB98D277D9F5A5611C2C9F419D9F"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57EDF4A22BE3C955AC49DA2E2107B67A"},
    };
    for (const auto& c : cases) {
        std::string message = c.message;
        EXPECT_EQ(hex_of(message.data(), message.size()), c.digest) << '"' << message << '"';
        // Fed one byte at a time, the result must not change.
        EXPECT_EQ(hex_of(message.data(), message.size(), 1), c.digest) << '"' << message << '"';
    }
}

// Lengths around the padding boundaries (the length field fits in the last
// block only up to 55 bytes) and around whole blocks, each fed whole and in
// awkward pieces, against md5sum.
TEST(Md5, PaddingBoundariesAgainstHost)
{
    std::vector<size_t> lengths = {0, 1, 54, 55, 56, 57, 63, 64, 65, 119, 120, 127, 128, 129, 511, 512, 513, 1000};
    for (size_t length : lengths) {
        auto data = pseudo_random(length, unsigned(length));
        std::string expected = host_md5sum(data);
        for (size_t chunk : {size_t(0), size_t(1), size_t(7), size_t(63), size_t(64), size_t(65), size_t(512)})
            EXPECT_EQ(hex_of(data.data(), data.size(), chunk), expected) << "length " << length << " chunk " << chunk;
    }
}

TEST(Md5, SeveralMebibytesAgainstHost)
{
    auto data = pseudo_random(5 * 1024 * 1024 + 37, 1321);
    std::string expected = host_md5sum(data);
    EXPECT_EQ(hex_of(data.data(), data.size(), 512), expected);
    EXPECT_EQ(hex_of(data.data(), data.size(), 4093), expected);
}

// 512 MiB is 2^32 bits: the bit count no longer fits its low word, which is
// where a count kept in 32 bits would go wrong.
TEST(Md5, BitCountCarriesIntoHighWord)
{
    const size_t length = (size_t(1) << 29) + 3;
    std::vector<uint8_t> zeros(1 << 16);
    md5_state state;
    md5_start(&state);
    size_t left = length;
    while (left) {
        size_t n = std::min(left, zeros.size());
        md5_feed(&state, zeros.data(), n);
        left -= n;
    }
    uint8_t digest[16];
    md5_finish(&state, digest);
    char text[33];
    md5_hex(digest, text);

    FILE* pipe = popen("head -c 536870915 /dev/zero | md5sum", "r");
    char out[64] = {};
    ASSERT_EQ(fread(out, 1, 32, pipe), 32u);
    pclose(pipe);
    EXPECT_EQ(std::string(text), upper(std::string(out, 32)));
}

TEST(Md5, HexTextIsUppercaseWithLeadingZeros)
{
    const uint8_t digest[16] = {0x0A, 0xAB, 0x00, 0xFF, 0x10, 0x01, 0x9F, 0xF9, 0, 0, 0, 0, 0, 0, 0, 0x5C};
    char text[33];
    memset(text, 'x', sizeof text);
    md5_hex(digest, text);
    EXPECT_STREQ(text, "0AAB00FF10019FF9000000000000005C");
}

}  // namespace
