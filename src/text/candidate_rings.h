#pragma once
// The newest positions recorded for each key (a word code), at most 128 a
// key, each with a 16-bit tag that the caller chooses. The repeat search
// keeps its candidates here.
//
// A key's first position is kept in the key itself, without a tag: in a
// text of many distinct words most of them come once. With the second a
// ring with room for two starts, and doubles as positions come, up to 128;
// from then on each new position takes the place of the oldest. So a key
// costs room for at most twice its positions, and never more than 128 of
// them. The rings live in pages that grow with the text: a short text
// allocates little, a long one never copies a page.

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvex {

class CandidateRings {
public:
    static constexpr uint32_t newest_kept = 128;

    // One key's ring as a search reads it.
    class Ring {
    public:
        bool empty() const { return count_ == 0; }
        // The oldest position the ring still holds; the ring must not be empty.
        uint32_t oldest_position() const { return positions_[count_ > capacity() ? count_ & mask_ : 0]; }

        // Calls visit(position) for each position recorded with `tag`, newest
        // first, for as long as visit returns true; for a key's only
        // position, which has no tag, whatever its tag.
        template <class Visit>
        void visit_tagged(uint16_t tag, Visit&& visit) const;

    private:
        friend class CandidateRings;
        Ring(const uint32_t* positions, const uint16_t* tags, uint32_t count)
            : positions_(positions), tags_(tags), count_(count), mask_(count == 0 ? 0 : capacity_for(count) - 1) {}
        uint32_t capacity() const { return mask_ + 1; }
        // Bit s of word s / 64 is set when slot s holds `tag`; none at or
        // past the capacity.
        std::array<uint64_t, 2> slots_tagged(uint16_t tag) const;
        // The 128 bits turned towards the top by `count` (0..127).
        static std::array<uint64_t, 2> rotate_left(std::array<uint64_t, 2> bits, uint32_t count) {
            if (count >= 64) {
                std::swap(bits[0], bits[1]);
                count -= 64;
            }
            if (count == 0) return bits;
            return {bits[0] << count | bits[1] >> (64 - count), bits[1] << count | bits[0] >> (64 - count)};
        }

        const uint32_t* positions_;
        const uint16_t* tags_;
        uint32_t count_;
        uint32_t mask_;
    };

    // Forgets every position and makes room for keys below `key_count`.
    // The pages stay, to be handed out again.
    void reset(std::size_t key_count);
    // Done with the positions: frees the storage when it is large, and
    // otherwise keeps it for the next reset() (see kept_storage.h).
    void release();
    // Storage held, in bytes.
    std::size_t held_bytes() const;

    // Records `position`, which must be above every position recorded for
    // the key, with its tag. tag_of(p) must give the tag of a position p
    // recorded earlier: a key's first position is kept without one until a
    // second comes.
    template <class TagOf>
    void record(uint32_t key, uint32_t position, uint16_t tag, TagOf&& tag_of) {
        Key& entry = keys_[key];
        if (entry.count == 0) {
            entry.block = position;
        } else if (entry.count == 1) {
            start_ring(entry, tag_of(entry.block));
        }
        if (entry.count > 0) add(entry, position, tag);
        ++entry.count;
    }
    // The key's ring; empty for a key with no position yet.
    Ring ring(uint32_t key) const {
        const Key& entry = keys_[key];
        if (entry.count == 0) return Ring(nullptr, nullptr, 0);
        if (entry.count == 1) return Ring(&entry.block, nullptr, 1);
        const Page& page = pages_[entry.block >> page_index_bits];
        const uint32_t index = entry.block & page_index_mask;
        return Ring(page.positions.data() + index, page.tags.data() + index, entry.count);
    }

private:
    // Blocks hold 2^size_class entries: 2 to 128 (class 0 is never used,
    // a first position staying in its key).
    static constexpr unsigned size_classes = std::bit_width(newest_kept);
    // A block is named by its page << page_index_bits | its index in the page.
    static constexpr unsigned page_index_bits = 14;
    static constexpr uint32_t page_index_mask = (uint32_t{1} << page_index_bits) - 1;
    static constexpr std::size_t first_page_entries = 256;
    static constexpr std::size_t largest_page_entries = std::size_t{1} << page_index_bits;

    struct Key {
        uint32_t count = 0;  // positions ever recorded
        uint32_t block = 0;  // the only position while count is 1, then the ring's block
    };
    struct Page {
        std::vector<uint32_t> positions;
        std::vector<uint16_t> tags;
    };

    // The smallest block that holds `count` positions (at least one).
    static unsigned size_class_for(uint32_t count) {
        return count <= 1 ? 0 : std::min<unsigned>(std::bit_width(count - 1), size_classes - 1);
    }
    static uint32_t capacity_for(uint32_t count) { return uint32_t{1} << size_class_for(count); }

    // Moves the key's only position into a ring of its own.
    void start_ring(Key& key, uint16_t first_tag);
    // Puts the key's next position (its count-th) in its ring. Below 128 a
    // ring holds its positions in the order they came, so the count is the
    // slot, and the ring is full exactly when the count is a power of two
    // (the ring of two that start_ring() makes has room for the second).
    void add(Key& key, uint32_t position, uint16_t tag) {
        if (key.count < newest_kept && key.count > 1 && (key.count & (key.count - 1)) == 0) grow(key);
        Page& page = pages_[key.block >> page_index_bits];
        const uint32_t index = (key.block & page_index_mask) + (key.count & (newest_kept - 1));
        page.positions[index] = position;
        page.tags[index] = tag;
    }
    void grow(Key& key);
    uint32_t allocate(unsigned size_class);

    std::vector<Key> keys_;
    // Pages kept from an earlier reset() are handed out again in order, so
    // page i always has the size allocate() gives the i-th page.
    std::vector<Page> pages_;
    std::size_t pages_in_use_ = 0;
    std::size_t last_page_used_ = 0;  // entries handed out from the last page in use
    std::array<std::vector<uint32_t>, size_classes> free_blocks_;  // by size class
};

// A search reads every tag of a ring of up to 128, most of them not its own:
// they are compared sixteen at a time where the processor can.
inline std::array<uint64_t, 2> CandidateRings::Ring::slots_tagged(uint16_t tag) const {
    std::array<uint64_t, 2> slots{};
#if defined(__SSE2__)
    if (capacity() >= 16) {
        const __m128i wanted = _mm_set1_epi16(static_cast<int16_t>(tag));
        // Only the slots that hold something: all of them once full.
        const uint32_t filled = std::min(capacity(), (count_ + 15) & ~uint32_t{15});
        for (uint32_t s = 0; s < filled; s += 16) {
            const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags_ + s));
            const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tags_ + s + 8));
            const __m128i equal = _mm_packs_epi16(_mm_cmpeq_epi16(low, wanted), _mm_cmpeq_epi16(high, wanted));
            slots[s / 64] |= uint64_t{static_cast<uint16_t>(_mm_movemask_epi8(equal))} << (s % 64);
        }
        return slots;
    }
#endif
    for (uint32_t s = 0; s < capacity(); ++s) slots[s / 64] |= uint64_t{tags_[s] == tag} << (s % 64);
    return slots;
}

template <class Visit>
void CandidateRings::Ring::visit_tagged(uint16_t tag, Visit&& visit) const {
    if (count_ <= 1) {
        if (count_ == 1) visit(positions_[0]);
        return;
    }
    if (count_ <= 16) {
        // A short ring that has not wrapped: its slots are in order.
        for (uint32_t slot = count_; slot-- > 0;) {
            if (tags_[slot] == tag && !visit(positions_[slot])) return;
        }
        return;
    }
    std::array<uint64_t, 2> bits = slots_tagged(tag);
    // Newest first is the highest bit first once the newest slot is the
    // highest bit: a ring that has not wrapped holds slots 0 to the newest
    // (the slots above hold nothing yet); one that has wrapped (of 128
    // slots) is turned so that the newest lands on bit 127.
    uint32_t slot_of_bit_0 = 0;
    if (count_ > capacity()) {
        const uint32_t newest = (count_ - 1) & mask_;
        bits = rotate_left(bits, 127 - newest);
        slot_of_bit_0 = newest + 1;
    } else if (count_ < capacity()) {
        for (uint32_t w = 0; w < 2; ++w) {
            const uint32_t held = count_ <= 64 * w ? 0 : std::min<uint32_t>(count_ - 64 * w, 64);
            bits[w] &= held == 64 ? ~uint64_t{0} : (uint64_t{1} << held) - 1;
        }
    }
    for (uint32_t w = capacity() > 64 ? 2 : 1; w-- > 0;) {
        for (uint64_t word = bits[w]; word != 0;) {
            const int bit = 63 - std::countl_zero(word);
            word ^= uint64_t{1} << bit;
            if (!visit(positions_[(64 * w + static_cast<uint32_t>(bit) + slot_of_bit_0) & mask_])) return;
        }
    }
}

}  // namespace tarvex
