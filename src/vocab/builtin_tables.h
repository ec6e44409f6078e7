#pragma once
// The constant data the vocabulary is built from: the embedded word list
// and three short tables whose entries get the lowest ids.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tarvex {

// The embedded word list, cut into NUL-terminated chunks at fixed 16,000-byte
// intervals (compilers cap the length of a single string literal, so one
// literal cannot hold it). The cuts ignore entry boundaries: only the
// concatenation of all chunks, in order, is a valid list. The array is
// generated at build time from src/vocab/word_list.txt.
inline constexpr std::size_t word_list_chunk_count = 33;
inline constexpr std::size_t word_list_chunk_bytes = 16'000;
extern const std::array<const char*, word_list_chunk_count> word_list_chunks;

// The chunks joined: entries separated by LF, no LF after the last.
std::string embedded_word_list();

// Walked front to back by the vocabulary builder; the order decides ids.
extern const std::array<std::string_view, 20> builtin_affixes;
extern const std::array<std::string_view, 37> builtin_ngrams;
extern const std::array<std::string_view, 40> builtin_common_words;

}  // namespace tarvex
