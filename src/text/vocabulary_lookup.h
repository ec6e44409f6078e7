#pragma once
// Looking a word up in the vocabulary whatever its case: the index holds
// lower-case keys, tokens keep the case of the input.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>

#include "vocab/word_index.h"

namespace tarvex {

// "No key is longer than this" when the caller does not know the index's
// longest key: every candidate length is then tried. Correct for any index,
// but splitting a word of k bytes costs about k*k/2 lookups instead of
// k times the longest key.
inline constexpr std::size_t unbounded_entry_length = std::numeric_limits<std::size_t>::max();

// The id of to_lower(word), or WordIndex::not_found. Short words are
// lower-cased on the stack, so the common lookup allocates nothing.
int32_t find_any_case(const WordIndex& index, std::string_view word);

}  // namespace tarvex
