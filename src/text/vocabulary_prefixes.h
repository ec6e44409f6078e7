#pragma once
// Fingerprints of every prefix of every vocabulary key, so that looking for
// the longest entry that starts at a position of a word stops as soon as no
// key starts with the bytes read so far. With the index alone every length
// up to the longest key has to be tried, one hash lookup each; that makes a
// long unbroken word (a 100 MB run of letters or digits) take minutes.
//
// Fingerprints only prune: every length that they allow is confirmed by the
// WordIndex, so a fingerprint collision costs time, never a different result.
// Build it once per vocabulary; it does not refer to the keys afterwards.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vocab/word_index.h"

namespace tarvex {

class VocabularyPrefixes {
public:
    // `keys` must be exactly the keys of the index it is used with.
    explicit VocabularyPrefixes(std::span<const std::string> keys);

    std::size_t longest_key() const { return longest_key_; }

    // The longest n >= min_length such that text.substr(0, n) is a key of
    // `word_to_id`, or 0 if there is none. `text` is already lower case.
    std::size_t longest_key_prefix(std::string_view text, std::size_t min_length, const WordIndex& word_to_id) const;

private:
    // Slot contents: the fingerprint with bit 1 set (so never 0, which marks
    // a free slot) and bit 0 telling whether some key ends there.
    static constexpr uint64_t key_bit = 1;

    static uint64_t start() { return 0xcbf29ce484222325ULL; }
    static uint64_t extend(uint64_t hash, char byte) {
        return (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    static uint64_t tag(uint64_t hash) { return (hash | 2) & ~key_bit; }
    std::size_t home(uint64_t hash) const { return static_cast<std::size_t>((hash * 0x9E3779B97F4A7C15ULL) >> shift_); }

    void insert(uint64_t hash, bool ends_key);
    // The slot's contents for this hash, or 0 when no prefix has it.
    uint64_t find(uint64_t hash) const;

    std::vector<uint64_t> slots_;  // open addressing, linear probing, power-of-two size
    int shift_ = 64;
    std::size_t longest_key_ = 0;
};

}  // namespace tarvex
