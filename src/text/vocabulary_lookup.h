#pragma once
// Looking a word up in the vocabulary whatever its case: the index holds
// lower-case keys, tokens keep the case of the input.

#include <cstdint>
#include <string_view>

#include "vocab/word_index.h"

namespace tarvex {

// The id of to_lower(word), or WordIndex::not_found. Short words are
// lower-cased on the stack, so the common lookup allocates nothing.
int32_t find_any_case(const WordIndex& index, std::string_view word);

}  // namespace tarvex
