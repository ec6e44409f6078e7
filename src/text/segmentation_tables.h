#pragma once
// What segment() can know about a vocabulary once its keys are listed, and
// the index alone cannot tell it: built once per vocabulary, next to the
// index, and only read afterwards.
//
// - Phrase pairs: every key that holds a space, cut before its second space.
//   A window of tokens joined by single spaces can only be a key when its
//   first two words, lower-cased and joined, are such a pair. The built-in
//   vocabulary has a few dozen phrases, so nearly every window is settled by
//   one probe in a table of a few hundred bytes instead of two index lookups.
// - SplitTables, for splitting long words at a bounded cost per byte,
//   whatever the vocabulary's longest key. They cost tens of milliseconds
//   to build, so they are built the first time a word long enough to need
//   them is split, never for ordinary text.
//
// Neither changes the tokens segment() makes, only how long it takes: the
// phrase test lets through what the index then decides, and the split
// tables find exactly the entries the index holds.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/split_tables.h"
#include "text/token.h"

namespace tarvex {

class SegmentationTables {
public:
    // `keys` must be exactly the keys of the index these tables are used
    // with (duplicates do no harm), and must outlive the tables.
    explicit SegmentationTables(std::span<const std::string> keys);

    // False when no window of two or more tokens starting at window[0] can
    // be a phrase key; `window` holds at least two tokens.
    bool may_start_phrase(std::span<const Token> window) const;

    // What splitting long words needs; its parts are built on first need.
    const SplitTables& splitting() const { return splitting_; }

private:
    static constexpr uint32_t empty_slot = UINT32_MAX;
    static constexpr std::size_t first_word_bits = 4096;

    // A few bits of a word's shape (length, first and last byte, lower-cased)
    // that the first word of some pair has: most words are ruled out by one
    // bit before any lower-casing or hashing.
    static std::size_t shape_bit(std::string_view word);

    // Distinct pairs, as views of the keys they start: a vocabulary of
    // phrases then costs a view and a slot or two per phrase, not a copy.
    std::vector<std::string_view> pairs_;
    std::vector<uint32_t> pair_slots_;   // open addressing over pairs_, power-of-two size
    std::size_t longest_pair_ = 0;
    std::vector<bool> first_word_shapes_ = std::vector<bool>(first_word_bits);
    SplitTables splitting_;
};

}  // namespace tarvex
