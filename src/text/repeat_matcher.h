#pragma once
// Finds an earlier run of tokens that the tokens at the current position
// repeat, word and separator alike, so the compressor can code the whole run
// as one copy. Only the compressor searches; the decoder copies whatever run
// the stream names, so these rules shape the stream but not its reading.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "text/repeat_history.h"
#include "text/token.h"
#include "vocab/word_index.h"

namespace tarvex {

// Searches the earlier positions recorded for the word at `position`, then
// records `position`. Among runs of equal length the nearest wins; a run
// never reaches into the current position.
RepeatMatch find_repeat(std::span<const Token> tokens, std::size_t position, RepeatHistory& history);

// The expert a word has when coded on its own: its id's expert if it is a
// vocabulary word in a case that can be coded, otherwise the escape expert.
int word_expert(std::string_view word, const WordIndex& word_to_id, int32_t capacity_per_expert);

}  // namespace tarvex
