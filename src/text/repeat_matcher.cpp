#include "text/repeat_matcher.h"

#include "text/case_class.h"
#include "text/vocabulary_lookup.h"
#include "vocab/experts.h"

namespace tarvex {

namespace {

// Tokens that match from `earlier` and `current` on, stopping before the
// earlier run would reach `current` or the current one the end.
std::size_t run_length(std::span<const Token> tokens, std::size_t earlier, std::size_t current) {
    std::size_t length = 0;
    while (current + length < tokens.size() && earlier + length < current &&
           tokens[earlier + length] == tokens[current + length]) {
        ++length;
    }
    return length;
}

}  // namespace

RepeatMatch find_repeat(std::span<const Token> tokens, std::size_t position, RepeatHistory& history) {
    const std::size_t lower_bound = position > RepeatHistory::window ? position - RepeatHistory::window : 0;
    RepeatMatch best;
    std::size_t candidate = history.record(tokens, position);
    for (std::size_t examined = 0; examined < repeat_candidates && candidate != RepeatHistory::none &&
                                   candidate >= lower_bound;
         ++examined, candidate = history.previous(candidate)) {
        const std::size_t length = run_length(tokens, candidate, position);
        // Only a strictly longer run replaces the best, so ties go to the nearest.
        if (length > static_cast<std::size_t>(best.length)) {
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
