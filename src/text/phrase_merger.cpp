/*
 * Replaces runs of tokens with single phrase tokens found in the vocabulary. merge_phrases walks
 * the list, asks phrase_token_count how many tokens to take at each place, and joins them with
 * join_tokens, which copies no text.
 */
#include "text/phrase_merger.h"

#include <algorithm>
#include <cassert>

#include "text/vocabulary_lookup.h"

namespace tarvex {

namespace {

// Only a single space may join the words of a phrase; the last token's
// separator is free.
bool joined_by_single_spaces(std::span<const Token> run) {
    // The run must not be empty, or end() - 1 would step before its start.
    return std::all_of(run.begin(), run.end() - 1, [](const Token& t) { return t.separator == " "; });
}

}  // namespace

Token join_tokens(std::span<const Token> run) {
    const char* begin = run.front().word.data();
    const char* end = run.back().word.data() + run.back().word.size();
    // Checks that the span holds just the words and one byte between each pair: "New" and "York"
    // give 4 + 5 - 1 = 8.
    assert(run.size() == 1 || end - begin == [&] {
        std::ptrdiff_t size = 0;
        for (const Token& t : run) size += static_cast<std::ptrdiff_t>(t.word.size() + 1);
        return size - 1;
    }());
    return Token{std::string_view(begin, static_cast<std::size_t>(end - begin)), run.back().separator};
}

std::size_t phrase_token_count(std::span<const Token> window, const WordIndex& word_to_id) {
    for (std::size_t size = max_phrase_tokens; size >= 2; --size) {
        // Near the end of the list fewer tokens remain, so the shorter size still gets its try.
        if (window.size() < size) continue;
        const auto run = window.first(size);
        if (!joined_by_single_spaces(run)) continue;
        const std::string_view phrase = join_tokens(run).word;
        // A join longer than every key needs no lookup.
        if (phrase.size() <= word_to_id.longest_key_length() && find_any_case(word_to_id, phrase) != WordIndex::not_found) {
            return size;
        }
    }
    return 1;
}

std::vector<Token> merge_phrases(std::span<const Token> tokens, const WordIndex& word_to_id) {
    std::vector<Token> merged;
    merged.reserve(tokens.size());
    for (std::size_t d = 0; d < tokens.size();) {
        const std::size_t count = phrase_token_count(tokens.subspan(d), word_to_id);
        merged.push_back(join_tokens(tokens.subspan(d, count)));
        // The count is at least 1, so the walk always advances, and it never exceeds the tokens
        // left.
        d += count;
    }
    return merged;
}

}  // namespace tarvex
