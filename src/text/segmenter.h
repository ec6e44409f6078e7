#pragma once
// The token stream the compressor codes: tokenize, merge vocabulary phrases,
// split unknown words into vocabulary pieces, and cut tokens the stream
// cannot carry. Only bytes are regrouped: rebuild() of the result is the
// text, and every token is a view into it.

#include <cstddef>
#include <string_view>

#include "text/overlong_tokens.h"
#include "text/phrase_merger.h"
#include "text/token.h"
#include "text/tokenizer.h"
#include "text/vocabulary_lookup.h"
#include "text/word_splitter.h"
#include "vocab/word_index.h"

namespace tarvex {

// `longest_entry` is the byte length of the longest key of `word_to_id`;
// any value at least that long gives the same tokens, and a tight one keeps
// a long unbroken word linear. The text must outlive the result.
TokenStream segment(std::string_view text, const WordIndex& word_to_id,
                    std::size_t longest_entry = unbounded_entry_length);

}  // namespace tarvex
