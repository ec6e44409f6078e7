#pragma once
// The token list as the compressor keeps it through a whole call: four
// bytes per token instead of two views (32 bytes). Segmentation cuts the
// text into tokens that follow one another with no gap, so each token's
// place is the sum of the lengths before it, and a walk from the front
// (which is how the compressor reads them) recovers every view.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "text/overlong_tokens.h"
#include "text/token.h"

namespace tarvex {

class PackedTokens {
public:
    // Both lengths of every token are at most max_token_bytes, so each fits
    // in sixteen bits.
    static_assert(max_token_bytes < (std::size_t{1} << 16));

    void reserve(std::size_t count) { lengths_.reserve(count); }
    // `token` must start where the previous one ended.
    void push_back(const Token& token) {
        lengths_.push_back(static_cast<uint32_t>(token.word.size()) << 16 |
                           static_cast<uint32_t>(token.separator.size()));
    }
    std::size_t size() const { return lengths_.size(); }
    std::size_t capacity() const { return lengths_.capacity(); }

    // Reads the tokens front to back out of the text they were cut from.
    class Reader {
    public:
        // `start`: where the first token begins (after the leading whitespace).
        Reader(const PackedTokens& tokens, std::string_view text, std::size_t start)
            : lengths_(tokens.lengths_.data()), text_(text), offset_(start) {}

        // The token at the reader, then moves to the next one.
        Token next() {
            const uint32_t lengths = lengths_[index_++];
            const std::size_t word_length = lengths >> 16;
            const std::size_t separator_length = lengths & 0xffff;
            const Token token{text_.substr(offset_, word_length), text_.substr(offset_ + word_length, separator_length)};
            offset_ += word_length + separator_length;
            return token;
        }

    private:
        const uint32_t* lengths_;
        std::string_view text_;
        std::size_t offset_;
        std::size_t index_ = 0;
    };

private:
    std::vector<uint32_t> lengths_;  // word length << 16 | separator length
};

}  // namespace tarvex
