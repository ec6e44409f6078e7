#pragma once
// A token is a word and the whitespace that follows it. Both fields are
// views into the caller's text, which must outlive every token made from it:
// a large input then costs two views per token instead of two heap strings.

#include <string_view>
#include <vector>

namespace tarvex {

struct Token {
    std::string_view word;       // a run, a merged phrase or a piece of a split word
    std::string_view separator;  // the whitespace after the word, possibly empty

    bool operator==(const Token&) const = default;  // compares the bytes, not the views
};

struct TokenStream {
    std::string_view leading;  // whitespace ahead of the first token, kept verbatim
    std::vector<Token> tokens;
};

}  // namespace tarvex
