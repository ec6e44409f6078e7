#include "vocab/word_index.h"

#include "vocab/short_bytes_equal.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace tarvex {

// Keys are short words; the shared short-string hash suits them. The table
// never has 2^32 slots, so the low half of the hash picks the slot and is
// all a slot keeps; the filter takes its bits from the rest.
std::size_t WordIndex::slot_for(std::string_view word, uint64_t hash) const {
    const auto low_half = static_cast<uint32_t>(hash);
    std::size_t index = low_half & mask_;
    for (;; index = (index + 1) & mask_) {
        const Slot& slot = slots_[index];
        if (slot.key_offset == Slot::empty) return index;
        if (slot.hash == low_half && slot.key_length == word.size() &&
            same_bytes(keys_.data() + slot.key_offset, word.data(), word.size())) {
            return index;
        }
    }
}

void WordIndex::grow_table(std::size_t capacity) {
    // At most half full keeps probe runs short.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, capacity * 2));
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    filter_ = KeyFilter(KeyFilter::blocks_for_slots(size));
    for (const Slot& slot : old) {
        if (slot.key_offset == Slot::empty) continue;
        std::size_t index = slot.hash & mask_;
        while (slots_[index].key_offset != Slot::empty) index = (index + 1) & mask_;
        slots_[index] = slot;
        // A slot keeps only the low half of the hash; the filter needs all of it.
        filter_.add(hash_bytes(key_of(slot)));
    }
}

void WordIndex::reserve(std::size_t count) {
    if (count * 2 > slots_.size()) grow_table(count);
}

void WordIndex::assign(std::string_view word, int32_t id) {
    if ((size_ + 1) * 2 > slots_.size()) grow_table(size_ + 1 + size_ / 2);
    const uint64_t hash = hash_bytes(word);
    Slot& slot = slots_[slot_for(word, hash)];
    if (slot.key_offset != Slot::empty) {
        slot.id = id;
        return;
    }
    if (keys_.size() + word.size() >= Slot::empty || size_ >= UINT32_MAX - 1) {
        throw std::length_error("WordIndex: too many keys");
    }
    slot = {static_cast<uint32_t>(hash), id, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(word.size())};
    keys_.append(word);
    filter_.add(hash);
    ++size_;
    longest_key_length_ = std::max(longest_key_length_, word.size());
}

// Reached only when the filter lets the hash through, so some key has been
// added and the table is not empty.
int32_t WordIndex::find_in_table(std::string_view word, uint64_t hash) const {
    const Slot& slot = slots_[slot_for(word, hash)];
    return slot.key_offset == Slot::empty ? not_found : slot.id;
}

}  // namespace tarvex
