#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "router/router_state.h"
#include "vocab/word_index.h"

namespace tarvex {
namespace {

// Long enough for the compressor to code many stretches of steps a second
// time: words by id in every case (predicted and not), literals, explicit
// separators and repeats of all sizes.
std::string long_mixed_text() {
    static const char* const words[] = {"w1", "W2", "w3", "w40", "W63", "wW5", "x", "unknown", "w7w8", "9"};
    static const char* const separators[] = {" ", " ", " ", "", "\n", "  ", "\t\r\n"};
    std::mt19937 rng(2);
    std::string text;
    while (text.size() < 400'000) {
        if (rng() % 50 == 0 && text.size() > 100) {
            text += text.substr(rng() % (text.size() - 50), 1 + rng() % 200);
        } else if (rng() % 3 == 0) {  // most of these are new, so not repeats
            text.append("u" + std::to_string(rng() % 100'000)).append(" ");
        } else {
            text.append(words[rng() % std::size(words)]).append(separators[rng() % std::size(separators)]);
        }
    }
    return text;
}

TEST(Compressor, StretchesCodedAgainDecodeToTheText) {
    constexpr int32_t experts = 32;
    constexpr int32_t capacity = 2;
    std::vector<std::string> id_to_word;
    WordIndex word_to_id;
    for (int32_t id = 0; id < experts * capacity; ++id) {
        id_to_word.push_back("w" + std::to_string(id));
        word_to_id.assign(id_to_word.back(), id);
    }
    RouterState router(experts, std::vector<int32_t>(experts, 1));
    router[3][5] = 9;  // some predictions right, most wrong
    const std::string text = long_mixed_text();
    const std::vector<uint8_t> stream = compress_text(text, word_to_id, router, experts, capacity);
    EXPECT_EQ(decompress_text(stream, id_to_word, word_to_id, router, experts, capacity), text);
}

}  // namespace
}  // namespace tarvex
