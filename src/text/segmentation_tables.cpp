#include "text/segmentation_tables.h"

#include <algorithm>
#include <array>
#include <bit>

#include "vocab/byte_hash.h"
#include "text/case_class.h"

namespace tarvex {

std::size_t SegmentationTables::shape_bit(std::string_view word) {
    if (word.empty()) return 0;
    const auto lower = [](char byte) { return static_cast<std::size_t>(static_cast<unsigned char>(ascii_lower(byte))); };
    return (word.size() * 0x9e5 + lower(word.front()) * 0x3b + lower(word.back())) % first_word_bits;
}

SegmentationTables::SegmentationTables(std::span<const std::string> keys) : splitting_(keys) {
    // The pair of a key with a space: the key cut before its second space.
    auto pair_of = [](const std::string& key) {
        const std::size_t first = key.find(' ');
        if (first == std::string::npos) return std::string_view();
        return std::string_view(key).substr(0, key.find(' ', first + 1));
    };
    std::size_t phrases = 0;
    for (const std::string& key : keys) phrases += key.find(' ') != std::string::npos;
    // At most half full, counting repeats, so that a probe for a window that
    // is no pair (nearly every window) ends after a slot or two.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(16, 2 * phrases));
    pair_slots_.assign(size, empty_slot);
    pairs_.reserve(phrases);
    for (const std::string& key : keys) {
        const std::string_view pair = pair_of(key);
        if (pair.empty()) continue;
        std::size_t slot = hash_bytes(pair) & (size - 1);
        while (pair_slots_[slot] != empty_slot && pairs_[pair_slots_[slot]] != pair) slot = (slot + 1) & (size - 1);
        if (pair_slots_[slot] != empty_slot) continue;  // a repeat
        pair_slots_[slot] = static_cast<uint32_t>(pairs_.size());
        pairs_.push_back(pair);
        longest_pair_ = std::max(longest_pair_, pair.size());
        first_word_shapes_[shape_bit(pair.substr(0, pair.find(' ')))] = true;
    }
}

bool SegmentationTables::may_start_phrase(std::span<const Token> window) const {
    const Token& first = window[0];
    const Token& second = window[1];
    if (first.separator != " " || !first_word_shapes_[shape_bit(first.word)]) return false;
    const std::size_t size = first.word.size() + 1 + second.word.size();
    if (size > longest_pair_) return false;
    std::array<char, 256> joined;  // longest_pair_ is small; a longer pair fails the test above
    if (size > joined.size()) return true;
    char* out = std::transform(first.word.begin(), first.word.end(), joined.data(), ascii_lower);
    *out++ = ' ';
    std::transform(second.word.begin(), second.word.end(), out, ascii_lower);
    const std::string_view pair(joined.data(), size);
    const std::size_t mask = pair_slots_.size() - 1;
    for (std::size_t slot = hash_bytes(pair) & mask; pair_slots_[slot] != empty_slot; slot = (slot + 1) & mask) {
        if (pairs_[pair_slots_[slot]] == pair) return true;
    }
    return false;
}

}  // namespace tarvex
