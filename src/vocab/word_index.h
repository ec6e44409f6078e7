#pragma once
// The map from a lower-case vocabulary entry to its id.
//
// Every token of every text is looked up here several times (phrase windows,
// word pieces, the word itself), so it is an open-addressing table over one
// arena of key bytes rather than a node-based map. A slot holds all that a
// probe needs but the key's bytes (its hash, place in the arena and id), so
// a lookup touches one slot per probe and the key once. Most lookups miss,
// so a small filter (KeyFilter) answers most misses before the table is
// read. Lookups take a string_view so callers can probe with slices of the
// input.
// Nothing a caller sees depends on the hash function or the table's order.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vocab/byte_hash.h"
#include "vocab/key_filter.h"

namespace tarvex {

class WordIndex {
public:
    static constexpr int32_t not_found = -1;

    // Sizes the table for `count` keys so that filling it never rehashes.
    void reserve(std::size_t count);

    // A later assignment of the same text replaces the earlier id.
    void assign(std::string_view word, int32_t id);

    // The id of an entry given exactly as stored (already lower case), or not_found.
    // The filter's test is inline: it settles most calls, nearly all misses.
    int32_t find(std::string_view word) const {
        const uint64_t hash = hash_bytes(word);
        if (!filter_.may_contain(hash)) return not_found;
        return find_in_table(word, hash);
    }

    bool contains(std::string_view word) const { return find(word) != not_found; }
    std::size_t size() const { return size_; }
    // No key is longer than this, so longer probes can be skipped.
    std::size_t longest_key_length() const { return longest_key_length_; }

    // Every key's bytes, one after another, in the order the keys were first
    // assigned: with their lengths, the keys in that order.
    std::string_view key_bytes() const { return keys_; }

    // Calls visit(key) for every key, in no particular order; the views live
    // as long as the index is not changed.
    template <class Visit>
    void for_each_key(Visit&& visit) const {
        for (const Slot& slot : slots_) {
            if (slot.key_offset != Slot::empty) visit(key_of(slot));
        }
    }

private:
    struct Slot {
        static constexpr uint32_t empty = UINT32_MAX;  // in key_offset

        uint32_t hash = 0;  // low half of the key's hash
        int32_t id = 0;
        uint32_t key_offset = empty;
        uint32_t key_length = 0;
    };

    int32_t find_in_table(std::string_view word, uint64_t hash) const;
    std::string_view key_of(const Slot& slot) const {
        return std::string_view(keys_).substr(slot.key_offset, slot.key_length);
    }
    // The slot holding `word`, or the empty slot where it would go.
    std::size_t slot_for(std::string_view word, uint64_t hash) const;
    void grow_table(std::size_t capacity);

    std::string keys_;          // every key's bytes, one after another
    std::vector<Slot> slots_;
    // Holds the hash of every key in slots_; rebuilt whenever the table grows.
    KeyFilter filter_;
    std::size_t mask_ = 0;
    std::size_t size_ = 0;
    std::size_t longest_key_length_ = 0;
};

}  // namespace tarvex
