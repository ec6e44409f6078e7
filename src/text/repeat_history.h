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
// The history therefore keeps, for each word, just those 128 newest
// positions (a ring per word, which grows by doubling up to that), each with
// a 16-bit tag of the pair of tokens that starts there (word and separator
// of both).
// A candidate with a run of two or more starts with the same pair, so a
// search reads the tags of the word's ring and looks at the tokens only
// where the tag matches. If no candidate runs two tokens or more, the
// answer is the newest candidate with the same first token, which a table
// per token code gives at once.
//
// Memory: the ring entries (six bytes each, at most one per position
// searched and 128 per word, with up to half of a ring unused), and a few
// words per distinct word and token; nothing per token but its code. Words
// with fewer than 128 positions keep them all, so a text of mostly distinct
// words costs about six bytes a position searched; a text with few distinct
// words, however long, costs at most 768 bytes per word.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/candidate_rings.h"
#include "text/case_class.h"
#include "text/token.h"
#include "text/token_interner.h"
#include "text/word_ids.h"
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
inline constexpr std::size_t repeat_candidates = CandidateRings::newest_kept;
// A run this long ends the search at once.
inline constexpr std::size_t repeat_long_enough = 32;

class RepeatHistory {
public:
    // No repeat starts further back than this.
    static constexpr std::size_t window = 2'000'000;

    // Takes the codes of the whole token list, interned beforehand, so that
    // the list itself need not be kept; then search with positions alone.
    // `known_ids`, by word code, holds the vocabulary ids already found
    // (WordIds::unknown for the others).
    void adopt(TokenInterner&& interned, std::vector<int32_t> known_ids = {});
    // The same without moving the codes: the caller fills interner() in
    // place, then starts the search. A history reused from text to text so
    // keeps its tables' storage.
    TokenInterner& interner() { return interner_; }
    void start_search(std::span<const int32_t> known_ids);
    // Forgets the text, as a new history, keeping the tables' storage.
    void clear();
    // Storage held, in bytes.
    std::size_t held_bytes() const;

    // Searches for an earlier run that the tokens at `position` repeat, then
    // records `position`. Positions must come in increasing order, and every
    // call must pass the same token list.
    RepeatMatch search_and_record(std::span<const Token> tokens, std::size_t position);
    // The same, once adopt() has given the codes of every token.
    RepeatMatch search_and_record(std::size_t position);
    // Frees what only the search needs; interned() and look_up() still
    // answer, but search_and_record() must not be called again.
    void release_search_tables();

    // Codes of the tokens passed in: equal exactly when the tokens are.
    const TokenInterner& interned() const { return interner_; }

    // The vocabulary id and case of tokens[position].word, worked out once
    // per distinct word of the list: a text repeats its words, and the
    // compressor needs them for every token, repeated or not.
    WordLookup look_up(std::span<const Token> tokens, std::size_t position, const WordIndex& word_to_id);
    // The same for `word`, which must be the word at `position`, once
    // adopt() has given the codes of every token.
    WordLookup look_up(std::string_view word, std::size_t position, const WordIndex& word_to_id);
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

    void prepare(std::span<const Token> tokens);
    void build_tables(std::span<const int32_t> known_ids);
    // The search on the interner's codes, two bytes or four each.
    template <class Code>
    RepeatMatch search_and_record(const Code* codes, std::size_t position);

    TokenInterner interner_;
    CandidateRings rings_;                  // per word code
    std::vector<uint32_t> newest_of_code_;  // per token code: newest position searched, or no_position
    // What look_up() has worked out for a word, in eight bytes: a text of
    // many distinct words keeps one for each through the whole call.
    struct KnownWord {
        int32_t id = WordIds::unknown;  // WordIds::unknown until found
        int8_t case_class = static_cast<int8_t>(CaseClass::Mixed);
        bool has_case = false;
        bool looked_up = false;  // case_class and has_case are worked out
    };
    std::vector<KnownWord> words_;  // per word code
};

}  // namespace tarvex
