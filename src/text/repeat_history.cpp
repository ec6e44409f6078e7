#include "text/repeat_history.h"

#include <algorithm>

#include "text/kept_storage.h"
#include "text/vocabulary_lookup.h"
#include "text/word_ids.h"
#include "vocab/experts.h"

namespace tarvex {

namespace {

uint64_t mix(uint64_t x) {
    x ^= x >> 31;
    x *= 0x7fb5d329728ea185ull;
    x ^= x >> 27;
    x *= 0x81dadef4bc2dd44dull;
    return x ^ (x >> 33);
}

// Tokens that match from `earlier` and `current` on, up to `limit` tokens.
template <class Code>
std::size_t run_length(const Code* codes, std::size_t earlier, std::size_t current, std::size_t limit) {
    std::size_t length = 0;
    while (length < limit && codes[earlier + length] == codes[current + length]) ++length;
    return length;
}

RepeatMatch match_at(std::size_t position, std::size_t earlier, std::size_t length) {
    return RepeatMatch{static_cast<int32_t>(position - earlier), static_cast<int32_t>(length), true};
}

}  // namespace

int expert_of(const WordLookup& lookup, int32_t capacity_per_expert) {
    if (lookup.id == WordIndex::not_found || lookup.case_class == CaseClass::Mixed) return escape_expert;
    return lookup.id / capacity_per_expert;
}

void RepeatHistory::prepare(std::span<const Token> tokens) {
    // One pass over the whole list: the searches look ahead of the position
    // anyway, and one pass keeps the tables' work together.
    interner_.intern_until(tokens, tokens.size());
    build_tables({});
}

void RepeatHistory::adopt(TokenInterner&& interned, std::vector<int32_t> known_ids) {
    interner_ = std::move(interned);
    build_tables(known_ids);
}

void RepeatHistory::start_search(std::span<const int32_t> known_ids) { build_tables(known_ids); }

void RepeatHistory::build_tables(std::span<const int32_t> known_ids) {
    interner_.release_tables();  // before the history's own tables: a lower peak
    rings_.reset(interner_.word_code_limit());
    newest_of_code_.assign(interner_.token_code_limit(), no_position);
    words_.assign(interner_.word_code_limit(), KnownWord{});
    for (std::size_t code = 0; code < std::min(known_ids.size(), words_.size()); ++code) {
        words_[code].id = known_ids[code];
    }
}

void RepeatHistory::release_search_tables() {
    rings_.release();
    empty_keeping_small(newest_of_code_);
}

void RepeatHistory::clear() {
    interner_.clear();
    rings_.reset(0);
    newest_of_code_.clear();
    words_.clear();
}

std::size_t RepeatHistory::held_bytes() const {
    return interner_.held_bytes() + rings_.held_bytes() + tarvex::held_bytes(newest_of_code_) +
           tarvex::held_bytes(words_);
}

// A tag of the pair of tokens that starts at `position`. No pair starts at
// the last token, and no search comes after it.
template <class Code>
uint16_t pair_tag(const Code* codes, std::size_t position, std::size_t token_count) {
    if (position + 1 >= token_count) return 0;
    return static_cast<uint16_t>(mix((static_cast<uint64_t>(codes[position]) << 32) | codes[position + 1]) >> 48);
}

RepeatMatch RepeatHistory::search_and_record(std::span<const Token> tokens, std::size_t position) {
    if (interner_.interned() <= position) prepare(tokens);
    return search_and_record(position);
}

RepeatMatch RepeatHistory::search_and_record(std::size_t position) {
    return interner_.visit_codes([&](const auto* codes) { return search_and_record(codes, position); });
}

template <class Code>
RepeatMatch RepeatHistory::search_and_record(const Code* codes, std::size_t position) {
    const std::size_t token_count = interner_.interned();
    const std::size_t lower_bound = position > window ? position - window : 0;
    const uint32_t word_code = interner_.word_of(codes[position]);
    const uint16_t tag = pair_tag(codes, position, token_count);
    const CandidateRings::Ring ring = rings_.ring(word_code);
    RepeatMatch best;
    if (!ring.empty()) {
        // Every candidate lies at or after both limits.
        const std::size_t floor = std::max<std::size_t>(ring.oldest_position(), lower_bound);
        // The newest candidate with the same first token, if any: no
        // candidate has a run of one or more unless this one exists.
        const uint32_t newest = newest_of_code_[codes[position]];
        const bool any_run = newest != no_position && newest >= floor;
        std::size_t best_length = 0;
        if (any_run && position + 1 < token_count) {
            const uint32_t first = codes[position];
            const uint32_t second = codes[position + 1];
            const std::size_t left = token_count - position;
            // The ring holds the word's candidates and only those; a
            // candidate with a run of two or more has the position's tag.
            ring.visit_tagged(tag, [&](std::size_t candidate) {
                if (candidate < lower_bound) return false;  // and so is every older one
                if (codes[candidate] != first || codes[candidate + 1] != second) return true;
                const std::size_t limit = std::min(left, position - candidate);
                // A candidate that differs at the best length cannot be longer.
                if (limit <= best_length || codes[candidate + best_length] != codes[position + best_length]) {
                    return true;
                }
                const std::size_t length = run_length(codes, candidate, position, limit);
                if (length > best_length) {
                    best_length = length;
                    best = match_at(position, candidate, length);
                }
                return length < repeat_long_enough;
            });
        }
        // No candidate runs two tokens or more, so the newest with the same
        // first token wins.
        if (best_length < 2 && any_run) best = match_at(position, newest, 1);
    }
    rings_.record(word_code, static_cast<uint32_t>(position), tag,
                  [&](uint32_t earlier) { return pair_tag(codes, earlier, token_count); });
    newest_of_code_[codes[position]] = static_cast<uint32_t>(position);
    return best;
}

WordLookup RepeatHistory::look_up(std::span<const Token> tokens, std::size_t position, const WordIndex& word_to_id) {
    if (interner_.interned() <= position) prepare(tokens);
    return look_up(tokens[position].word, position, word_to_id);
}

WordLookup RepeatHistory::look_up(std::string_view word, std::size_t position, const WordIndex& word_to_id) {
    KnownWord& known = words_[interner_.word_code(position)];
    if (!known.looked_up) {
        if (known.id == WordIds::unknown) known.id = find_any_case(word_to_id, word);
        // The case of a word outside the vocabulary is never coded: leave it.
        if (known.id != WordIndex::not_found) {
            known.case_class = static_cast<int8_t>(case_class(word));
            known.has_case = has_case(word);
        }
        known.looked_up = true;
    }
    return WordLookup{known.id, static_cast<CaseClass>(known.case_class), known.has_case};
}

int RepeatHistory::word_expert(std::span<const Token> tokens, std::size_t position, const WordIndex& word_to_id,
                               int32_t capacity_per_expert) {
    return expert_of(look_up(tokens, position, word_to_id), capacity_per_expert);
}

}  // namespace tarvex
