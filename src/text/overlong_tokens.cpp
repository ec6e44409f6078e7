#include "text/overlong_tokens.h"

#include <algorithm>

namespace tarvex {

void append_within_limits(const Token& token, std::vector<Token>& out) {
    std::string_view word = token.word;
    while (word.size() > max_token_bytes) {
        out.push_back(Token{word.substr(0, max_token_bytes), word.substr(max_token_bytes, 0)});
        word.remove_prefix(max_token_bytes);
    }
    std::string_view separator = token.separator;
    std::size_t take = std::min(separator.size(), max_token_bytes);
    out.push_back(Token{word, separator.substr(0, take)});
    separator.remove_prefix(take);
    while (!separator.empty()) {
        take = std::min(separator.size(), max_token_bytes);
        out.push_back(Token{separator.substr(0, 0), separator.substr(0, take)});
        separator.remove_prefix(take);
    }
}

std::vector<Token> split_overlong_tokens(std::span<const Token> tokens) {
    std::vector<Token> out;
    out.reserve(tokens.size());
    for (const Token& token : tokens) append_within_limits(token, out);
    return out;
}

}  // namespace tarvex
