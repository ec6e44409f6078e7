#pragma once
// A small filter in front of the word index: most lookups are misses (the
// splitter tries every length of every position), and each miss would
// otherwise read a slot of a table of megabytes. The filter answers most of
// them from one 64-bit word of a table small enough to stay in cache.
//
// It is a blocked Bloom filter: each key sets bits_per_key bits of one
// 64-bit block, all taken from the key's 64-bit hash (the same hash the
// index uses, so a lookup hashes once). The block index comes from bits
// 20..33 and the bit positions from bits 46..63, so they are independent
// of each other whatever the size.
//
// Invariant: every key added has all its bits set, and bits are never
// cleared, so may_contain() is never false for a key (no false negatives).
// A miss passes (a false positive) when its bits happen to be set by other
// keys: with B blocks and n keys, about (1 - e^(-3n/64B))^3 of misses, plus
// a little for uneven blocks. The index sizes it at one block per 8 slots
// (8 bits a slot), at most 128 KB: with its 2 to 4 slots per key that is 2
// to 4 keys a block, or 0.2% to 0.8% of misses passing (measured); the
// built-in vocabulary (63k keys, 131072 slots, 128 KB) lets through 0.7%.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvex {

class KeyFilter {
public:
    // More blocks would no longer stay in cache, and the block index takes
    // only 14 bits of the hash.
    static constexpr std::size_t max_blocks = std::size_t{1} << 14;

    // An empty filter of `blocks` blocks (a power of two, at most max_blocks).
    explicit KeyFilter(std::size_t blocks = 1) : blocks_(blocks, 0), mask_(blocks - 1) {}

    // Blocks for an index table of `slots` slots: one per 8 slots, see above.
    static std::size_t blocks_for_slots(std::size_t slots) {
        return std::clamp<std::size_t>(slots / 8, 1, max_blocks);
    }

    void add(uint64_t hash) { blocks_[block_of(hash)] |= bits_of(hash); }

    // False only when no key added has this hash.
    bool may_contain(uint64_t hash) const {
        const uint64_t bits = bits_of(hash);
        return (blocks_[block_of(hash)] & bits) == bits;
    }

    std::size_t size_in_bytes() const { return blocks_.size() * sizeof(uint64_t); }

private:
    static constexpr int bits_per_key = 3;

    std::size_t block_of(uint64_t hash) const { return static_cast<std::size_t>(hash >> 20) & mask_; }
    static uint64_t bits_of(uint64_t hash) {
        uint64_t bits = 0;
        for (int i = 0; i < bits_per_key; ++i) bits |= uint64_t{1} << ((hash >> (46 + 6 * i)) & 63);
        return bits;
    }

    std::vector<uint64_t> blocks_;
    std::size_t mask_;
};

}  // namespace tarvex
