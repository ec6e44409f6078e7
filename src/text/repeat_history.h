#pragma once
// The record of earlier repeat searches, and the search itself.
//
// The rules (see find_repeat): the candidates for position a are the 128
// newest positions searched before a for the same word, within `window`;
// newest first, a candidate replaces the best only with a strictly longer
// run, and a run of 32 ends the search. So the answer is the newest
// candidate with a run of 32 or more if there is one, else the newest with
// the longest run.
//
// Walking all 128 candidates of a common word costs far more than coding the
// token, and nearly all of them differ within two tokens. So the history
// chains positions by their first two tokens (word and separator of both):
// only candidates with a run of two or more are on the chain of a's pair.
// If none of them has such a run, the answer is the newest candidate with
// the same first token, which a table per token code gives at once. The
// 128-newest rule becomes a lower limit on the position, kept per word.
//
// Memory: twelve bytes per token (a code, a pair-chain link and a link to
// the next position searched for the same word), a pair-chain head table of
// one to two bytes per token, and a few words per distinct word and token.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/case_class.h"
#include "text/token.h"
#include "text/token_interner.h"
#include "vocab/word_index.h"

namespace tarvex {

struct RepeatMatch {
    int32_t distance = 0;  // current position minus the start of the earlier run
    int32_t length = 0;    // tokens in the run, at most `distance`
    bool found = false;
};

// What the compressor needs to know of a word to code it on its own. For a
// word outside the vocabulary only `id` is worked out: its case is never coded.
struct WordLookup {
    int32_t id = WordIndex::not_found;  // id of the lower-cased word, or not_found
    CaseClass case_class = CaseClass::Mixed;
    bool has_case = false;  // holds an ASCII letter, so a case class is coded
};

// The expert of a word coded on its own: its id's expert if it is a
// vocabulary word in a case that can be coded, otherwise the escape expert.
int expert_of(const WordLookup& lookup, int32_t capacity_per_expert);

// Candidates examined per search, newest first.
inline constexpr std::size_t repeat_candidates = 128;
// A run this long ends the search at once.
inline constexpr std::size_t repeat_long_enough = 32;

class RepeatHistory {
public:
    // No repeat starts further back than this.
    static constexpr std::size_t window = 2'000'000;

    // `chain_skip_budget`: positions of other pairs passed over on a chain
    // before the search gives the chain up and examines the word's
    // candidates one by one. It changes the time a search takes, never its
    // answer.
    explicit RepeatHistory(std::size_t chain_skip_budget = 64) : chain_skip_budget_(chain_skip_budget) {}

    // Takes the codes of the whole token list, interned beforehand, so that
    // the list itself need not be kept; then search with positions alone.
    // `known_ids`, by word code, holds the vocabulary ids already found
    // (WordIds::unknown for the others).
    void adopt(TokenInterner&& interned, std::vector<int32_t> known_ids = {});

    // Searches for an earlier run that the tokens at `position` repeat, then
    // records `position`. Positions must come in increasing order, and every
    // call must pass the same token list.
    RepeatMatch search_and_record(std::span<const Token> tokens, std::size_t position);
    // The same, once adopt() has given the codes of every token.
    RepeatMatch search_and_record(std::size_t position);

    // Codes of the tokens passed in: equal exactly when the tokens are.
    const TokenInterner& interned() const { return interner_; }

    // The vocabulary id and case of tokens[position].word, worked out once
    // per distinct word of the list: a text repeats its words, and the
    // compressor needs them for every token, repeated or not.
    const WordLookup& look_up(std::span<const Token> tokens, std::size_t position, const WordIndex& word_to_id);
    // The same for `word`, which must be the word at `position`, once
    // adopt() has given the codes of every token.
    const WordLookup& look_up(std::string_view word, std::size_t position, const WordIndex& word_to_id);
    // Equal to word_expert(tokens[position].word, word_to_id,
    // capacity_per_expert), by way of look_up().
    int word_expert(std::span<const Token> tokens, std::size_t position, const WordIndex& word_to_id,
                    int32_t capacity_per_expert);
    int word_expert(std::string_view word, std::size_t position, const WordIndex& word_to_id,
                    int32_t capacity_per_expert) {
        return expert_of(look_up(word, position, word_to_id), capacity_per_expert);
    }

private:
    static constexpr uint32_t no_position = UINT32_MAX;
    // A pair-chain link holds the distance back to the previous position on
    // the chain (0 for none; distances never exceed the window, < 2^21) and,
    // in its low bits, a tag of the position's own pair, so that positions
    // of other pairs sharing the chain are mostly passed over unread.
    static constexpr unsigned tag_bits = 11;
    static constexpr uint32_t tag_mask = (uint32_t{1} << tag_bits) - 1;
    static_assert(window < (std::size_t{1} << (32 - tag_bits)));

    struct WordState {
        uint32_t newest = no_position;  // newest position searched for the word
        uint32_t oldest = no_position;  // oldest of the repeat_candidates newest ones
        uint32_t count = 0;             // positions searched for the word, at most repeat_candidates
    };

    void prepare(std::span<const Token> tokens);
    void build_tables();
    uint64_t pair_hash(std::size_t position) const;
    void record(std::size_t position, std::size_t token_count);
    // The search by examining every candidate, oldest first.
    RepeatMatch search_every_candidate(std::size_t position, std::size_t token_count, std::size_t lower_bound) const;

    std::size_t chain_skip_budget_;
    TokenInterner interner_;
    const uint32_t* codes_ = nullptr;
    std::vector<WordState> words_;          // per word code
    std::vector<uint32_t> newest_of_code_;  // per token code: newest position searched, or no_position
    std::vector<uint32_t> next_of_word_;    // per position: next position searched for the same word
    std::vector<uint32_t> chain_head_;      // per pair hash bucket: newest position + 1, 0 for none
    std::vector<uint32_t> chain_link_;      // per position: see tag_bits
    int chain_shift_ = 64;
    std::vector<int32_t> known_ids_;    // per word code, from adopt()
    std::vector<WordLookup> lookups_;   // per word code, once look_up() is used
    std::vector<bool> looked_up_;       // per word code
};

}  // namespace tarvex
