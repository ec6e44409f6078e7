#pragma once
// Gives every token of one token list two small integers: a token code that
// is equal exactly when both word and separator are equal byte for byte, and
// a word code that is equal exactly when the words are. The repeat search
// then compares runs of tokens as runs of integers in one contiguous array
// instead of comparing four strings per token, and can key its history by
// an integer.
//
// Cost: four bytes per token, plus small tables per distinct byte string and
// per distinct (word, separator) pair. No string is copied: a distinct
// string is stored as a view into the tokens, which must outlive this.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/token.h"

namespace tarvex {

class TokenInterner {
public:
    // Codes of tokens [interned(), end). `tokens` must be the same list, or
    // one that starts with the same tokens, on every call.
    void intern_until(std::span<const Token> tokens, std::size_t end);
    std::size_t interned() const { return token_codes_.size(); }

    // Token codes of positions [0, interned()).
    const uint32_t* token_codes() const { return token_codes_.data(); }
    uint32_t token_code(std::size_t position) const { return token_codes_[position]; }
    uint32_t word_code(std::size_t position) const { return pair_word_[token_codes_[position]]; }
    // Word codes run from 0 to word_code_limit() - 1; some may be unused.
    std::size_t word_code_limit() const { return strings_.size(); }
    // Token codes run from 0 to token_code_limit() - 1.
    std::size_t token_code_limit() const { return pair_keys_.size(); }

private:
    static constexpr uint32_t empty_slot = UINT32_MAX;

    uint32_t intern_string(std::string_view bytes);
    uint32_t intern_pair(uint32_t word, uint32_t separator);
    void grow_strings();
    void grow_pairs();

    // Distinct byte strings (words and separators share one numbering).
    std::vector<std::string_view> strings_;
    std::vector<uint32_t> string_slots_;  // open addressing: string code or empty_slot
    std::vector<uint32_t> string_tags_;   // high hash bits of the string in each slot

    // Distinct (word, separator) pairs.
    std::vector<uint64_t> pair_keys_;      // word << 32 | separator, by token code
    std::vector<uint32_t> pair_word_;      // word of each token code
    std::vector<uint32_t> pair_slots_;     // open addressing: token code or empty_slot
    // Per string used as a word: the last separator seen with it and the
    // pair's code, so the common token (a word with its usual separator)
    // needs no pair lookup.
    std::vector<uint32_t> last_separator_;
    std::vector<uint32_t> last_pair_;

    std::vector<uint32_t> token_codes_;
    uint32_t empty_code_ = 0;
    uint32_t space_code_ = 0;
};

}  // namespace tarvex
