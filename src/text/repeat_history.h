#pragma once
// For every distinct word, the positions at which a repeat search ran for a
// token with that word, newest first. It is a hash chain: each word maps to
// the newest such position, and each recorded position links to the
// previous one for the same word.
//
// The history also interns every token of the list it is given (see
// TokenInterner), so that a word is found by an integer and runs of tokens
// are compared as runs of integers. Every call must pass the same token list.
// Cost: eight bytes per token (a code and a link) plus small tables per
// distinct word and per distinct (word, separator) pair.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "text/token.h"
#include "text/token_interner.h"

namespace tarvex {

class RepeatHistory {
public:
    static constexpr std::size_t none = static_cast<std::size_t>(-1);
    // Links reach at most this far back; a repeat never starts further back.
    static constexpr std::size_t window = 2'000'000;

    // Records `position` under the exact bytes of tokens[position].word and
    // returns the position recorded before it for that word, or `none`.
    // Interns every token of `tokens` on the first call.
    std::size_t record(std::span<const Token> tokens, std::size_t position);
    // The position recorded before `position` for the same word, or `none`
    // when there is none within `window` of it.
    std::size_t previous(std::size_t position) const;

    // Codes of the tokens passed to record(): equal exactly when the tokens
    // are (word and separator byte for byte).
    const TokenInterner& interned() const { return interner_; }

private:
    static constexpr uint32_t no_position = UINT32_MAX;

    TokenInterner interner_;
    std::vector<uint32_t> newest_;  // per word code: newest recorded position, or no_position
    std::vector<uint32_t> back_;    // back_[p]: p minus the previous position for the same word, 0 for none
};

}  // namespace tarvex
