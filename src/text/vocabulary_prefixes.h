#pragma once
// Fingerprints of every prefix of every vocabulary key, so that looking for
// the longest entry that starts at a position of a word stops as soon as no
// key starts with the bytes read so far. With the index alone every length
// up to the longest key has to be tried, one hash lookup each; that makes a
// long unbroken word (a 100 MB run of letters or digits) take minutes.
//
// A walk still reads as far as some key runs along the word, so the table
// is only used for short keys (see SplitTables); it costs about one probe
// per byte read and, nearly always, one index lookup.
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

#include "text/split_cost.h"
#include "vocab/word_index.h"

namespace tarvex {

class VocabularyPrefixes {
public:
    // An empty table; add() fills it.
    VocabularyPrefixes();
    // `keys` must be exactly the keys of the index it is used with.
    explicit VocabularyPrefixes(std::span<const std::string> keys);

    // Room for keys of `bytes` bytes in all, so that adding them rarely grows the table.
    void reserve_for_key_bytes(std::size_t bytes);
    void add(std::string_view key);

    std::size_t longest_key() const { return longest_key_; }

    // The longest n >= min_length such that text.substr(0, n) is a key of
    // `word_to_id`, or 0 if there is none. `text` is already lower case.
    std::size_t longest_key_prefix(std::string_view text, std::size_t min_length, const WordIndex& word_to_id,
                                   SplitCost& cost) const;

private:
    // Slot contents: 32 bits of the prefix's hash with bit 1 set (so never
    // 0, which marks a free slot) and bit 0 telling whether some key ends
    // there. Thirty bits tell the prefixes of a vocabulary apart nearly
    // always, and a collision only lets a length through to the index.
    static constexpr uint32_t key_bit = 1;

    static uint64_t start() { return 0xcbf29ce484222325ULL; }
    static uint64_t extend(uint64_t hash, char byte) {
        return (hash ^ static_cast<unsigned char>(byte)) * 0x100000001b3ULL;
    }
    static uint32_t tag(uint64_t hash) { return (static_cast<uint32_t>(hash >> 32) | 2) & ~key_bit; }
    std::size_t home(uint32_t tag) const { return static_cast<std::size_t>((tag * 0x9E3779B9u) >> shift_); }

    void insert(uint64_t hash, bool ends_key);
    // Doubles the table: it is sized for the distinct prefixes, far fewer
    // than the bytes of all keys, since most keys share their first bytes.
    void resize(std::size_t slots);
    // The slot's contents for this hash, or 0 when no prefix has it.
    uint32_t find(uint64_t hash) const;
    // Walks `text` while some key starts with the bytes read, up to `limit`
    // bytes, and calls on_key_end(n) where the fingerprints say a key of n
    // bytes ends.
    template <class OnKeyEnd>
    void walk(std::string_view text, std::size_t limit, SplitCost& cost, OnKeyEnd&& on_key_end) const;

    std::vector<uint32_t> slots_;  // open addressing, linear probing, power-of-two size
    std::size_t used_ = 0;
    int shift_ = 32;
    std::size_t longest_key_ = 0;
};

}  // namespace tarvex
