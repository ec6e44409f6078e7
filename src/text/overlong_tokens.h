#pragma once
// The stream codes a literal word or an explicit separator with a length of
// at most 32,767 bytes, yet ordinary text holds longer runs (a paragraph of
// CJK text, a long digit run, a file padded with blank lines). Such tokens
// are cut into several tokens that rebuild to the same bytes, so that every
// text can be compressed.

#include <cstddef>
#include <span>
#include <vector>

#include "text/token.h"

namespace tarvex {

inline constexpr std::size_t max_token_bytes = 32767;

// Appends `token` to `out`, cut where needed: a longer word becomes pieces
// of exactly max_token_bytes (the last holds the rest), all with an empty
// separator but the last; a longer separator keeps its first max_token_bytes
// and the rest follows as tokens with an empty word and separators of at
// most max_token_bytes.
void append_within_limits(const Token& token, std::vector<Token>& out);

std::vector<Token> split_overlong_tokens(std::span<const Token> tokens);

}  // namespace tarvex
