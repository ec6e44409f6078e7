/*
 * Forwards a repeat search to the history, which also records the position, and works out a lone
 * word's expert straight from the index.
 */
#include "text/repeat_matcher.h"

#include "text/case_class.h"
#include "text/vocabulary_lookup.h"

namespace tarvex {

RepeatMatch find_repeat(std::span<const Token> tokens, std::size_t position, RepeatHistory& history) {
    return history.search_and_record(tokens, position);
}

int word_expert(std::string_view word, const WordIndex& word_to_id, int32_t capacity_per_expert) {
    return expert_of(WordLookup{find_any_case(word_to_id, word), case_class(word), false}, capacity_per_expert);
}

}  // namespace tarvex
