#include "vocab/word_index.h"

#include "vocab/byte_hash.h"

#include <bit>
#include <stdexcept>

namespace tarvex {

// Keys are short words; the shared short-string hash suits them.
uint64_t WordIndex::hash_of(std::string_view word) { return hash_bytes(word); }

std::size_t WordIndex::slot_for(std::string_view word, uint64_t hash) const {
    std::size_t slot = static_cast<std::size_t>(hash) & mask_;
    while (slots_[slot] != 0) {
        const Entry& entry = entries_[slots_[slot] - 1];
        if (entry.hash == hash && key_of(entry) == word) return slot;
        slot = (slot + 1) & mask_;
    }
    return slot;
}

void WordIndex::grow_table(std::size_t capacity) {
    // At most half full keeps probe runs short.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, capacity * 2));
    slots_.assign(size, 0);
    mask_ = size - 1;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
        std::size_t slot = static_cast<std::size_t>(entries_[i].hash) & mask_;
        while (slots_[slot] != 0) slot = (slot + 1) & mask_;
        slots_[slot] = static_cast<uint32_t>(i + 1);
    }
}

void WordIndex::reserve(std::size_t count) {
    if (count * 2 > slots_.size()) grow_table(count);
    entries_.reserve(count);
}

void WordIndex::assign(std::string_view word, int32_t id) {
    if ((entries_.size() + 1) * 2 > slots_.size()) grow_table(entries_.size() + 1 + entries_.size() / 2);
    const uint64_t hash = hash_of(word);
    const std::size_t slot = slot_for(word, hash);
    if (slots_[slot] != 0) {
        entries_[slots_[slot] - 1].id = id;
        return;
    }
    if (keys_.size() + word.size() > UINT32_MAX || entries_.size() >= UINT32_MAX - 1) {
        throw std::length_error("WordIndex: too many keys");
    }
    entries_.push_back({hash, static_cast<uint32_t>(keys_.size()), static_cast<uint32_t>(word.size()), id});
    keys_.append(word);
    slots_[slot] = static_cast<uint32_t>(entries_.size());
    longest_key_length_ = std::max(longest_key_length_, word.size());
}

int32_t WordIndex::find(std::string_view word) const {
    if (slots_.empty()) return not_found;
    const std::size_t slot = slot_for(word, hash_of(word));
    return slots_[slot] == 0 ? not_found : entries_[slots_[slot] - 1].id;
}

}  // namespace tarvex
