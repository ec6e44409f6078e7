#include "vocab/word_index.h"

#include "vocab/byte_hash.h"

#include <algorithm>
#include <bit>
#include <stdexcept>

namespace tarvex {

// Keys are short words; the shared short-string hash suits them. The table
// never has 2^32 slots, so the low half of the hash picks the slot.
uint32_t WordIndex::hash_of(std::string_view word) { return static_cast<uint32_t>(hash_bytes(word)); }

std::size_t WordIndex::slot_for(std::string_view word, uint32_t hash) const {
    std::size_t index = hash & mask_;
    for (;; index = (index + 1) & mask_) {
        const Slot& slot = slots_[index];
        if (slot.key_offset == Slot::empty) return index;
        if (slot.hash == hash && slot.key_length == word.size() && key_of(slot) == word) return index;
    }
}

void WordIndex::grow_table(std::size_t capacity) {
    // At most half full keeps probe runs short.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, capacity * 2));
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(size, Slot{});
    mask_ = size - 1;
    for (const Slot& slot : old) {
        if (slot.key_offset == Slot::empty) continue;
        std::size_t index = slot.hash & mask_;
        while (slots_[index].key_offset != Slot::empty) index = (index + 1) & mask_;
        slots_[index] = slot;
    }
}

void WordIndex::reserve(std::size_t count) {
    if (count * 2 > slots_.size()) grow_table(count);
}

void WordIndex::assign(std::string_view word, int32_t id) {
    if ((size_ + 1) * 2 > slots_.size()) grow_table(size_ + 1 + size_ / 2);
    const uint32_t hash = hash_of(word);
    Slot& slot = slots_[slot_for(word, hash)];
    if (slot.key_offset != Slot::empty) {
        slot.id = id;
        return;
    }
    if (keys_.size() + word.size() >= Slot::empty || size_ >= UINT32_MAX - 1) {
        throw std::length_error("WordIndex: too many keys");
    }
    slot = {hash, id, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(word.size())};
    keys_.append(word);
    ++size_;
    longest_key_length_ = std::max(longest_key_length_, word.size());
}

int32_t WordIndex::find(std::string_view word) const {
    if (slots_.empty()) return not_found;
    const Slot& slot = slots_[slot_for(word, hash_of(word))];
    return slot.key_offset == Slot::empty ? not_found : slot.id;
}

}  // namespace tarvex
