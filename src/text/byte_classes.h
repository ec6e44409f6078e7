#pragma once
// The three byte classes that cut text into tokens. They are fixed tables
// (the POSIX locale's isspace and isalnum, plus the underscore) and never
// consult the process locale: the compressed stream must not depend on
// where it was written.

#include <array>
#include <cstdint>

namespace tarvex {

enum class ByteClass : uint8_t { Symbol, Word, Whitespace };

inline constexpr std::array<ByteClass, 256> byte_class_table = [] {
    std::array<ByteClass, 256> table{};
    table.fill(ByteClass::Symbol);  // punctuation, control bytes and 0x80..0xFF
    for (int b = 0x09; b <= 0x0D; ++b) table[b] = ByteClass::Whitespace;
    table[0x20] = ByteClass::Whitespace;
    for (int b = '0'; b <= '9'; ++b) table[b] = ByteClass::Word;
    for (int b = 'A'; b <= 'Z'; ++b) table[b] = ByteClass::Word;
    for (int b = 'a'; b <= 'z'; ++b) table[b] = ByteClass::Word;
    table['_'] = ByteClass::Word;
    return table;
}();

constexpr ByteClass byte_class(unsigned char byte) { return byte_class_table[byte]; }
constexpr bool is_whitespace_byte(unsigned char byte) { return byte_class(byte) == ByteClass::Whitespace; }
constexpr bool is_word_byte(unsigned char byte) { return byte_class(byte) == ByteClass::Word; }

}  // namespace tarvex
