#pragma once
// Cuts a word that is not in the vocabulary into the vocabulary pieces it
// contains, so that most of an unknown word is still coded by ids rather
// than byte by byte. At each position the piece is the longest entry of at
// least 3 bytes that starts there, or else a single byte; single bytes that
// are not entries are glued back into runs. Pieces are slices of the word.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/case_class.h"
#include "text/token_interner.h"
#include "text/word_ids.h"
#include "text/segmentation_tables.h"
#include "text/token.h"
#include "text/vocabulary_prefixes.h"
#include "vocab/word_index.h"

namespace tarvex {

// Words shorter than this are never split.
inline constexpr std::size_t shortest_split_word = 4;
// A piece of this many bytes or more must be a vocabulary entry.
inline constexpr std::size_t shortest_vocabulary_piece = 3;

class WordSplitter {
public:
    // No candidate longer than the index's longest key is looked up: it
    // cannot be a key, and skipping it makes a long word cost linear time
    // (though up to one lookup per candidate length at every byte).
    explicit WordSplitter(const WordIndex& word_to_id);
    // Same pieces, but each position only tries the lengths that some key
    // can have there, so a long word costs about one probe per byte.
    // `prefixes` must be built from the keys of `word_to_id` and outlive this.
    WordSplitter(const WordIndex& word_to_id, const VocabularyPrefixes& prefixes);
    // Same pieces; takes the prefix table from `tables` (which builds it on
    // first use) only once a word longer than every key has to be split, so
    // ordinary text never pays for building it.
    WordSplitter(const WordIndex& word_to_id, const SegmentationTables& tables);

    // From here on, words are coded and their ids found through `interner`
    // and `ids` (which must outlive this), so that a caller interning the
    // tokens too finds each word done once. Otherwise the splitter keeps
    // its own.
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

private:
    // Lower-cases the word into lower_ when it has to be split.
    bool needs_split(std::string_view word);
    // Length of the piece of lower_ at `position`: a vocabulary entry of
    // 3 bytes or more, or 1.
    std::size_t piece_length(std::size_t position) const;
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
    const VocabularyPrefixes* prefixes_ = nullptr;
    const SegmentationTables* tables_ = nullptr;
    std::size_t longest_entry_;
    mutable std::array<int8_t, 256> single_byte_entry_ = unknown_bytes();

    static constexpr std::array<int8_t, 256> unknown_bytes() {
        std::array<int8_t, 256> bytes{};
        bytes.fill(-1);
        return bytes;
    }
    std::string lower_;  // the word being split, lower-cased once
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
    if (prefixes_ == nullptr && tables_ != nullptr && word.size() > longest_entry_) prefixes_ = &tables_->prefixes();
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
