#pragma once
// Cuts text into leading whitespace and tokens (a word run or a symbol run,
// then the whitespace after it), so that every byte lands in exactly one
// place and rebuild() gives the text back byte for byte.

#include <cstddef>
#include <string>
#include <string_view>

#include "text/token.h"

namespace tarvex {

// Walks a text one token at a time, so that a caller that rewrites tokens
// as they come never holds the raw token list of a large text.
class TokenCursor {
public:
    explicit TokenCursor(std::string_view text);

    std::string_view leading() const { return leading_; }
    // Stores the next token and returns true, or returns false at the end.
    bool next(Token& token);

private:
    std::string_view text_;
    std::string_view leading_;
    std::size_t position_ = 0;
};

TokenStream tokenize(std::string_view text);
std::string rebuild(const TokenStream& stream);

}  // namespace tarvex
