#pragma once
// For every distinct word, the positions at which a repeat search ran for a
// token with that word, newest first. It is a hash chain: a flat table maps
// each word to the newest such position, and each recorded position links to
// the previous one for the same word. That costs one table slot per distinct
// word and four bytes per token, and no copy of any word: the table finds a
// word through the tokens themselves, so every call must pass the same
// token list.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/token.h"

namespace tarvex {

class RepeatHistory {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    // Links reach at most this far back; a repeat never starts further back.
    static constexpr std::size_t window = 2'000'000;

    // Records `position` under the exact bytes of tokens[position].word and
    // returns the position recorded before it for that word, or `none`.
    std::size_t record(std::span<const Token> tokens, std::size_t position);
    // The position recorded before `position` for the same word, or `none`
    // when there is none within `window` of it.
    std::size_t previous(std::size_t position) const;

private:
    struct Slot {
        std::size_t newest = none;  // `none` marks a free slot
        std::size_t hash = 0;
    };

    std::size_t slot_of(std::span<const Token> tokens, std::string_view word, std::size_t hash) const;
    void grow();

    std::vector<Slot> slots_;     // open addressing, linear probing, size a power of two
    std::size_t used_ = 0;
    std::vector<uint32_t> back_;  // back_[p]: p minus the previous position for the same word, 0 for none
};

}  // namespace tarvex
