/*
 * Splits text into runs of one byte class, handed out as views, so the text must outlive the
 * tokens. Constructing a cursor consumes the leading whitespace; each next() then takes one run
 * and the whitespace after it. tokenize() collects these, and rebuild() joins them again in the
 * same order.
 */
#include "text/tokenizer.h"

#include "text/byte_classes.h"

namespace tarvex {

namespace {

// Length of the run of bytes of class `kind` that starts at `from`.
std::size_t run_length(std::string_view text, std::size_t from, ByteClass kind) {
    std::size_t end = from;
    while (end < text.size() && byte_class(static_cast<unsigned char>(text[end])) == kind) ++end;
    return end - from;
}

}  // namespace

TokenCursor::TokenCursor(std::string_view text) : text_(text) {
    position_ = run_length(text_, 0, ByteClass::Whitespace);
    leading_ = text_.substr(0, position_);
}

bool TokenCursor::next(Token& token) {
    if (position_ >= text_.size()) return false;
    // Whitespace never starts a word here: the leading run and every
    // separator consume whole whitespace runs.
    const ByteClass kind = byte_class(static_cast<unsigned char>(text_[position_]));
    // At least one byte, since the byte at position_ is itself of this class, so every successful
    // call advances.
    const std::size_t word_length = run_length(text_, position_, kind);
    token.word = text_.substr(position_, word_length);
    position_ += word_length;
    // Zero when another class follows directly: "ab, c" gives "ab" with an empty separator, then
    // "," with one space.
    const std::size_t separator_length = run_length(text_, position_, ByteClass::Whitespace);
    token.separator = text_.substr(position_, separator_length);
    position_ += separator_length;
    return true;
}

TokenStream tokenize(std::string_view text) {
    TokenCursor cursor(text);
    TokenStream stream{cursor.leading(), {}};
    Token token;
    while (cursor.next(token)) stream.tokens.push_back(token);
    return stream;
}

std::string rebuild(const TokenStream& stream) {
    // Summing the sizes first spares the appends any reallocation.
    std::size_t size = stream.leading.size();
    for (const Token& token : stream.tokens) size += token.word.size() + token.separator.size();
    std::string text;
    text.reserve(size);
    text += stream.leading;
    for (const Token& token : stream.tokens) {
        text += token.word;
        text += token.separator;
    }
    return text;
}

}  // namespace tarvex
