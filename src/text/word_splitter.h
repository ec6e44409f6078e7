#pragma once
// Cuts a word that is not in the vocabulary into the vocabulary pieces it
// contains, so that most of an unknown word is still coded by ids rather
// than byte by byte. At each position the piece is the longest entry of at
// least 3 bytes that starts there, or else a single byte; single bytes that
// are not entries are glued back into runs. Pieces are slices of the word.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/case_class.h"
#include "text/long_key_automaton.h"
#include "text/segmentation_tables.h"
#include "text/split_cost.h"
#include "text/split_tables.h"
#include "text/token.h"
#include "text/token_interner.h"
#include "text/vocabulary_prefixes.h"
#include "text/word_ids.h"
#include "vocab/word_index.h"

namespace tarvex {

// Words shorter than this are never split.
inline constexpr std::size_t shortest_split_word = 4;
// A piece of this many bytes or more must be a vocabulary entry.
inline constexpr std::size_t shortest_vocabulary_piece = 3;

class WordSplitter {
public:
    // The index alone: at each position every length up to the longest key
    // is looked up, which costs a bounded number of lookups per byte as long
    // as every key is short. A vocabulary with long keys gets split tables,
    // built from the index's own keys, once a word long enough to hold one
    // has to be split.
    explicit WordSplitter(const WordIndex& word_to_id);
    // Same pieces; a word longer than every key is split with the tables'
    // short-key walk (about one probe per byte), and a vocabulary's tables
    // are built once for all its calls. `tables` must be built from the keys
    // of `word_to_id` and outlive this.
    WordSplitter(const WordIndex& word_to_id, const SegmentationTables& tables);

    // From here on, words are coded and their ids found through `interner`
    // and `ids` (which must outlive this), so that a caller interning the
    // tokens too finds each word done once. Otherwise the splitter keeps
    // its own. `ids` must look words up in the splitter's own index: a word
    // it calls unknown is taken to be no key, and is not looked up again.
    void share_word_ids(TokenInterner& interner, WordIds& ids) {
        interner_ = &interner;
        ids_ = &ids;
    }

    WordSplitter(const WordSplitter&) = delete;  // it may point at its own members
    WordSplitter& operator=(const WordSplitter&) = delete;

    // Calls sink(Token) for each piece of `token`, in order: every piece but
    // the last has an empty separator, the last has the token's separator.
    // A token that is not split reaches the sink unchanged.
    template <class Sink>
    void split(const Token& token, Sink&& sink);

    // The work of every split so far.
    const SplitCost& cost() const { return cost_; }

private:
    // How the longest entry at each position of the word is found. Each
    // gives the same pieces; they differ in what they cost, and each is
    // chosen where its cost per byte is bounded by a constant.
    enum class Search {
        // Every length from the longest that fits down to 3, one index
        // lookup each: no table to build, and cheapest for the short words
        // of ordinary text, but up to the longest key's length in lookups
        // at every position. Used only while that is short.
        EveryLength,
        // The walk of the short keys' prefix table, for a word longer than
        // every key of a vocabulary without long keys.
        ShortKeyWalk,
        // A word that may hold a long key: the automaton answers for the
        // long keys, the walk for the short ones where no long key starts.
        LongKeys,
    };
    // Positions the automaton answers for at once: bounded, so that a huge
    // word costs no more than this much memory beside its lower-cased copy.
    static constexpr std::size_t long_key_window = std::size_t{1} << 16;

    // Lower-cases the word into lower_ when it has to be split.
    bool needs_split(std::string_view word);
    // Chooses the search for the word in lower_.
    void begin_word();
    // Length of the piece of lower_ at `position`: a vocabulary entry of
    // 3 bytes or more, or 1.
    std::size_t piece_length(std::size_t position);
    std::size_t every_length_piece(std::size_t position);
    std::size_t long_key_piece(std::size_t position);
    const SplitTables& split_tables();
    // Looked up on first need: most texts split few words, and a short text
    // should not pay 256 lookups for every call.
    bool is_single_byte_entry(char byte) const {
        int8_t& known = single_byte_entry_[static_cast<unsigned char>(byte)];
        if (known < 0) {
            const char lower = ascii_lower(byte);
            known = word_to_id_.contains(std::string_view(&lower, 1)) ? 1 : 0;
        }
        return known == 1;
    }

    const WordIndex& word_to_id_;
    const SplitTables* tables_ = nullptr;
    std::unique_ptr<SplitTables> own_tables_;  // from the index's keys, when no tables were given
    std::size_t longest_entry_;
    mutable std::array<int8_t, 256> single_byte_entry_ = unknown_bytes();

    static constexpr std::array<int8_t, 256> unknown_bytes() {
        std::array<int8_t, 256> bytes{};
        bytes.fill(-1);
        return bytes;
    }
    std::string lower_;  // the word being split, lower-cased once
    Search search_ = Search::EveryLength;
    const VocabularyPrefixes* short_keys_ = nullptr;  // for ShortKeyWalk and LongKeys
    const LongKeyAutomaton* long_keys_ = nullptr;     // for LongKeys
    // The longest long key at positions window_start_ onwards of lower_.
    std::vector<uint32_t> long_lengths_;
    std::size_t window_start_ = 0;
    SplitCost cost_;
    // Each distinct word is looked up in the vocabulary once.
    TokenInterner own_interner_;
    WordIds own_ids_;
    TokenInterner* interner_ = &own_interner_;
    WordIds* ids_ = &own_ids_;
};

std::vector<Token> split_words(std::span<const Token> tokens, const WordIndex& word_to_id);

template <class Sink>
void WordSplitter::split(const Token& token, Sink&& sink) {
    if (!needs_split(token.word)) {
        sink(token);
        return;
    }
    const std::string_view word = token.word;
    begin_word();
    // The last piece takes the token's separator, so each piece is held back
    // until the next one shows that it was not the last.
    std::string_view held;
    bool holding = false;
    auto push = [&](std::string_view piece) {
        if (holding) sink(Token{held, piece.substr(0, 0)});
        held = piece;
        holding = true;
    };
    std::size_t run_start = 0;
    std::size_t run_size = 0;  // bytes that are no entry, glued together
    for (std::size_t position = 0; position < word.size();) {
        const std::size_t length = piece_length(position);
        if (length >= shortest_vocabulary_piece || is_single_byte_entry(word[position])) {
            if (run_size > 0) push(word.substr(run_start, run_size));
            run_size = 0;
            push(word.substr(position, length));
        } else {
            if (run_size == 0) run_start = position;
            ++run_size;
        }
        position += length;
    }
    if (run_size > 0) push(word.substr(run_start, run_size));
    sink(Token{held, token.separator});
}

}  // namespace tarvex
