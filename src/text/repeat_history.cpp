#include "text/repeat_history.h"

#include <algorithm>
#include <bit>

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
std::size_t run_length(const uint32_t* codes, std::size_t earlier, std::size_t current, std::size_t limit) {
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
    build_tables();
}

void RepeatHistory::adopt(TokenInterner&& interned, std::vector<int32_t> known_ids) {
    interner_ = std::move(interned);
    known_ids_ = std::move(known_ids);
    build_tables();
}

void RepeatHistory::build_tables() {
    interner_.release_tables();  // before the history's own arrays: a lower peak
    const std::size_t token_count = interner_.interned();
    codes_ = interner_.token_codes();
    words_.assign(interner_.word_code_limit(), WordState{});
    newest_of_code_.assign(interner_.token_code_limit(), no_position);
    next_of_word_.assign(token_count, 0);
    chain_link_.assign(token_count, 0);
    // One slot per two to four tokens: a chain then holds a few pairs,
    // which the tags tell apart without reading the tokens.
    const std::size_t buckets = std::max<std::size_t>(std::bit_ceil(token_count) / 4, 64);
    chain_head_.assign(buckets, 0);
    chain_shift_ = 64 - std::countr_zero(buckets);
}

uint64_t RepeatHistory::pair_hash(std::size_t position) const {
    return mix((static_cast<uint64_t>(codes_[position]) << 32) | codes_[position + 1]);
}

void RepeatHistory::record(std::size_t position, std::size_t token_count) {
    const auto here = static_cast<uint32_t>(position);
    WordState& word = words_[interner_.word_code(position)];
    if (word.count == 0) {
        word.oldest = here;
    } else {
        next_of_word_[word.newest] = here;
    }
    word.newest = here;
    if (word.count == repeat_candidates) {
        word.oldest = next_of_word_[word.oldest];
    } else {
        ++word.count;
    }
    newest_of_code_[codes_[position]] = here;

    if (position + 1 >= token_count) return;  // no pair starts at the last token
    const uint64_t hash = pair_hash(position);
    uint32_t& head = chain_head_[hash >> chain_shift_];
    const std::size_t distance = head == 0 ? 0 : position - (head - 1);
    chain_link_[position] = (distance <= window ? static_cast<uint32_t>(distance) << tag_bits : 0) |
                            (static_cast<uint32_t>(hash) & tag_mask);
    head = here + 1;
}

RepeatMatch RepeatHistory::search_every_candidate(std::size_t position, std::size_t token_count,
                                                  std::size_t lower_bound) const {
    const WordState& word = words_[interner_.word_code(position)];
    std::size_t best_length = 0;
    std::size_t best = 0;     // newest candidate with the longest run
    std::size_t enough = no_position;  // newest candidate with a run that ends the search
    for (std::size_t candidate = word.oldest;; candidate = next_of_word_[candidate]) {
        if (candidate >= lower_bound) {
            const std::size_t length =
                run_length(codes_, candidate, position, std::min(token_count - position, position - candidate));
            if (length > 0 && length >= best_length) {
                best_length = length;
                best = candidate;
            }
            if (length >= repeat_long_enough) enough = candidate;
        }
        if (candidate == word.newest) break;
    }
    if (enough != no_position) {
        return match_at(position, enough,
                        run_length(codes_, enough, position, std::min(token_count - position, position - enough)));
    }
    return best_length == 0 ? RepeatMatch{} : match_at(position, best, best_length);
}

RepeatMatch RepeatHistory::search_and_record(std::span<const Token> tokens, std::size_t position) {
    if (interner_.interned() <= position) prepare(tokens);
    return search_and_record(position);
}

RepeatMatch RepeatHistory::search_and_record(std::size_t position) {
    const std::size_t token_count = interner_.interned();
    const std::size_t lower_bound = position > window ? position - window : 0;
    const WordState& word = words_[interner_.word_code(position)];
    RepeatMatch best;
    if (word.count > 0) {
        // Every candidate lies at or after both limits; what lies before
        // cannot be one.
        const std::size_t floor = std::max<std::size_t>(word.oldest, lower_bound);
        std::size_t best_length = 0;
        bool chain_done = true;
        if (position + 1 < token_count) {
            const uint64_t hash = pair_hash(position);
            const uint32_t tag = static_cast<uint32_t>(hash) & tag_mask;
            const uint32_t first = codes_[position];
            const uint32_t second = codes_[position + 1];
            const std::size_t left = token_count - position;
            std::size_t skipped = 0;
            const uint32_t head = chain_head_[hash >> chain_shift_];
            std::size_t candidate = head == 0 ? no_position : head - 1;
            while (candidate != no_position && candidate >= floor) {
                const uint32_t link = chain_link_[candidate];
                if ((link & tag_mask) == tag && codes_[candidate] == first && codes_[candidate + 1] == second) {
                    // Same pair, so same word, and at or after the floor: a candidate.
                    const std::size_t limit = std::min(left, position - candidate);
                    // A candidate that differs at the best length cannot be longer.
                    if (limit > best_length && codes_[candidate + best_length] == codes_[position + best_length]) {
                        const std::size_t length = run_length(codes_, candidate, position, limit);
                        if (length > best_length) {
                            best_length = length;
                            best = match_at(position, candidate, length);
                            if (length >= repeat_long_enough) break;
                        }
                    }
                } else if (++skipped > chain_skip_budget_) {
                    chain_done = false;
                    break;
                }
                const uint32_t distance = link >> tag_bits;
                candidate = distance == 0 ? no_position : candidate - distance;
            }
        }
        if (!chain_done) {
            best = search_every_candidate(position, token_count, lower_bound);
        } else if (best_length < 2) {
            // No candidate runs two tokens or more, so the newest with the
            // same first token wins, if it is a candidate.
            const uint32_t newest = newest_of_code_[codes_[position]];
            if (newest != no_position && newest >= floor) best = match_at(position, newest, 1);
        }
    }
    record(position, token_count);
    return best;
}

const WordLookup& RepeatHistory::look_up(std::span<const Token> tokens, std::size_t position,
                                         const WordIndex& word_to_id) {
    if (interner_.interned() <= position) prepare(tokens);
    return look_up(tokens[position].word, position, word_to_id);
}

const WordLookup& RepeatHistory::look_up(std::string_view word, std::size_t position,
                                         const WordIndex& word_to_id) {
    if (lookups_.empty()) {
        lookups_.resize(interner_.word_code_limit());
        looked_up_.resize(interner_.word_code_limit());
    }
    const uint32_t word_code = interner_.word_code(position);
    WordLookup& lookup = lookups_[word_code];
    if (!looked_up_[word_code]) {
        // The case of a word outside the vocabulary is never coded: leave it.
        int32_t id = word_code < known_ids_.size() ? known_ids_[word_code] : WordIds::unknown;
        if (id == WordIds::unknown) id = find_any_case(word_to_id, word);
        lookup = id == WordIndex::not_found ? WordLookup{} : WordLookup{id, case_class(word), has_case(word)};
        looked_up_[word_code] = true;
    }
    return lookup;
}

int RepeatHistory::word_expert(std::span<const Token> tokens, std::size_t position, const WordIndex& word_to_id,
                               int32_t capacity_per_expert) {
    return expert_of(look_up(tokens, position, word_to_id), capacity_per_expert);
}

}  // namespace tarvex
