// Helpers for building IDENTIFY data: 256 little-endian words, strings
// stored two characters per word with the first in the high byte.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace pcsim {

class IdentifyData {
public:
    void set(int word, uint16_t value) { words_[word] = value; }
    void set_string(int first_word, int word_count, std::string_view text) {
        for (int i = 0; i < word_count * 2; ++i) {
            char c = i < int(text.size()) ? text[i] : ' ';
            int word = first_word + i / 2;
            if (i % 2 == 0)
                words_[word] = uint16_t((words_[word] & 0x00FF) | (uint8_t(c) << 8));
            else
                words_[word] = uint16_t((words_[word] & 0xFF00) | uint8_t(c));
        }
    }
    std::vector<uint8_t> bytes() const {
        std::vector<uint8_t> out(512);
        for (int i = 0; i < 256; ++i) {
            out[2 * i] = uint8_t(words_[i]);
            out[2 * i + 1] = uint8_t(words_[i] >> 8);
        }
        return out;
    }

private:
    std::array<uint16_t, 256> words_{};
};

}  // namespace pcsim
