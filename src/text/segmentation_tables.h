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
// - VocabularyPrefixes, for splitting long words in about one probe per
//   byte. It costs tens of milliseconds to build, so it is built the first
//   time a word long enough to need it is split, never for ordinary text.
//
// Both only prune: whatever they let through is confirmed by the index, so
// they change how long segment() takes, never its tokens.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "text/token.h"
#include "text/vocabulary_prefixes.h"

namespace tarvex {

class SegmentationTables {
public:
    // `keys` must be exactly the keys of the index these tables are used
    // with (duplicates do no harm), and must outlive the tables.
    explicit SegmentationTables(std::span<const std::string> keys);

    // False when no window of two or more tokens starting at window[0] can
    // be a phrase key; `window` holds at least two tokens.
    bool may_start_phrase(std::span<const Token> window) const;

    // The prefix table of the keys, built on the first call. Safe to call
    // from several threads.
    const VocabularyPrefixes& prefixes() const;

private:
    static constexpr uint32_t empty_slot = UINT32_MAX;
    static constexpr std::size_t first_word_bits = 4096;

    // A few bits of a word's shape (length, first and last byte, lower-cased)
    // that the first word of some pair has: most words are ruled out by one
    // bit before any lower-casing or hashing.
    static std::size_t shape_bit(std::string_view word);

    std::span<const std::string> keys_;
    std::vector<std::string> pairs_;     // distinct pairs, lower case
    std::vector<uint32_t> pair_slots_;   // open addressing over pairs_, power-of-two size
    std::size_t longest_pair_ = 0;
    std::vector<bool> first_word_shapes_ = std::vector<bool>(first_word_bits);
    mutable std::once_flag prefixes_built_;
    mutable std::unique_ptr<VocabularyPrefixes> prefixes_;
};

}  // namespace tarvex
