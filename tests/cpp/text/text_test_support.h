#pragma once
#include <cstdint>
#include <random>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "text/token.h"
#include "vocab/word_index.h"

namespace tarvex::testing {

// Tokens as owned (word, separator) pairs, so that failures print the bytes.
using Pieces = std::vector<std::pair<std::string, std::string>>;

inline Pieces pieces(const std::vector<Token>& tokens) {
    Pieces out;
    for (const Token& t : tokens) out.emplace_back(std::string(t.word), std::string(t.separator));
    return out;
}

inline WordIndex make_index(const std::vector<std::string>& entries) {
    WordIndex index;
    int32_t id = 0;
    for (const auto& entry : entries) index.assign(entry, id++);
    return index;
}

// Any bytes, but biased towards runs so that tokens get long enough to merge
// and split: a few letters, spaces and newlines among arbitrary bytes.
inline std::string random_bytes(std::mt19937& rng, std::size_t size) {
    static constexpr std::string_view favoured = "abxyz ABC  \n_1";
    std::string text(size, '\0');
    for (char& c : text) {
        const auto r = rng();
        c = (r % 3 == 0) ? static_cast<char>(r >> 8) : favoured[(r >> 8) % favoured.size()];
    }
    return text;
}

}  // namespace tarvex::testing
