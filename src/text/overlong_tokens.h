#pragma once
// The stream codes a word or a separator of at most max_token_bytes, yet
// ordinary text holds longer runs (a paragraph of CJK text, a long digit
// run, a file padded with blank lines). Such tokens are cut into several
// tokens that rebuild to the same bytes, so that every text can be
// compressed.

#include <algorithm>
#include <cstddef>
#include <string_view>
#include <span>
#include <vector>

#include "text/token.h"
#include "vocab/token_length_limit.h"

namespace tarvex {

// Passes `token` to `sink`, cut where needed: a longer word becomes pieces
// of exactly max_token_bytes (the last holds the rest), all with an empty
// separator but the last; a longer separator keeps its first max_token_bytes
// and the rest follows as tokens with an empty word and separators of at
// most max_token_bytes. Every piece holds a byte, as a token must (the
// decoder refuses one that holds none): the word is never empty, the loop
// leaves at least one byte of it for the last piece, and each separator
// piece takes at least one byte.
template <class Sink>
void for_each_within_limits(const Token& token, Sink&& sink) {
    std::string_view word = token.word;
    while (word.size() > max_token_bytes) {
        sink(Token{word.substr(0, max_token_bytes), word.substr(max_token_bytes, 0)});
        word.remove_prefix(max_token_bytes);
    }
    std::string_view separator = token.separator;
    std::size_t take = std::min(separator.size(), max_token_bytes);
    sink(Token{word, separator.substr(0, take)});
    separator.remove_prefix(take);
    while (!separator.empty()) {
        take = std::min(separator.size(), max_token_bytes);
        sink(Token{separator.substr(0, 0), separator.substr(0, take)});
        separator.remove_prefix(take);
    }
}

// The same pieces appended to `out`.
void append_within_limits(const Token& token, std::vector<Token>& out);

std::vector<Token> split_overlong_tokens(std::span<const Token> tokens);

}  // namespace tarvex
