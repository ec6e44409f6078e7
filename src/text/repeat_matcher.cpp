#include "text/repeat_matcher.h"

#include <algorithm>

#include "text/case_class.h"
#include "text/vocabulary_lookup.h"
#include "vocab/experts.h"

namespace tarvex {

namespace {

// Tokens that match from `earlier` and `current` on, up to `limit` tokens.
std::size_t run_length(const uint32_t* codes, std::size_t earlier, std::size_t current, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && codes[earlier + length] == codes[current + length]) ++length;
    return length;
}

}  // namespace

RepeatMatch find_repeat(std::span<const Token> tokens, std::size_t position, RepeatHistory& history) {
    const std::size_t lower_bound = position > RepeatHistory::window ? position - RepeatHistory::window : 0;
    RepeatMatch best;
    std::size_t best_length = 0;
    std::size_t candidate = history.record(tokens, position);
    const uint32_t* codes = history.interned().token_codes();
    const std::size_t left = tokens.size() - position;
    for (std::size_t examined = 0; examined < repeat_candidates && candidate != RepeatHistory::none &&
                                   candidate >= lower_bound;
         ++examined, candidate = history.previous(candidate)) {
        // The earlier run may not reach the current position, nor the current one the end.
        const std::size_t limit = std::min(left, position - candidate);
        // Only a strictly longer run replaces the best, so ties go to the
        // nearest; a candidate that differs at the best length cannot win.
        if (limit <= best_length || codes[candidate + best_length] != codes[position + best_length]) continue;
        const std::size_t length = run_length(codes, candidate, position, limit);
        if (length > best_length) {
            best_length = length;
            best = RepeatMatch{static_cast<int32_t>(position - candidate), static_cast<int32_t>(length), true};
            if (length >= repeat_long_enough) break;
        }
    }
    return best;
}

int word_expert(std::string_view word, const WordIndex& word_to_id, int32_t capacity_per_expert) {
    const int32_t id = find_any_case(word_to_id, word);
    if (id == WordIndex::not_found || case_class(word) == CaseClass::Mixed) return escape_expert;
    return id / capacity_per_expert;
}

}  // namespace tarvex
