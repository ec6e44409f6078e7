#include "text/vocabulary_prefixes.h"

#include <algorithm>
#include <bit>

namespace tarvex {

VocabularyPrefixes::VocabularyPrefixes(std::span<const std::string> keys) {
    // Keys share most of their first bytes: in a word list about one byte
    // in three ends a prefix no other key has. Room for that many at half
    // full; the table grows if there are more.
    std::size_t bytes = 0;
    for (const std::string& key : keys) bytes += key.size();
    slots_.assign(std::bit_ceil(std::max<std::size_t>(2 * bytes / 3, 64)), 0);
    shift_ = 32 - std::countr_zero(slots_.size());
    for (const std::string& key : keys) {
        longest_key_ = std::max(longest_key_, key.size());
        uint64_t hash = start();
        for (std::size_t n = 0; n < key.size(); ++n) {
            hash = extend(hash, key[n]);
            insert(hash, n + 1 == key.size());
        }
    }
}

void VocabularyPrefixes::insert(uint64_t hash, bool ends_key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(tag(hash));; i = (i + 1) & mask) {
        if (slots_[i] == 0 || (slots_[i] & ~key_bit) == tag(hash)) {
            if (slots_[i] == 0) ++used_;
            slots_[i] = tag(hash) | (slots_[i] & key_bit) | (ends_key ? key_bit : 0);
            break;
        }
    }
    if (2 * used_ > slots_.size()) grow();  // at most half full, so probes stay short
}

void VocabularyPrefixes::grow() {
    std::vector<uint32_t> old(2 * slots_.size(), 0);
    old.swap(slots_);
    shift_ = 32 - std::countr_zero(slots_.size());
    const std::size_t mask = slots_.size() - 1;
    for (const uint32_t slot : old) {
        if (slot == 0) continue;
        std::size_t i = home(slot & ~key_bit);
        while (slots_[i] != 0) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

uint32_t VocabularyPrefixes::find(uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(tag(hash));; i = (i + 1) & mask) {
        if (slots_[i] == 0 || (slots_[i] & ~key_bit) == tag(hash)) return slots_[i];
    }
}

std::size_t VocabularyPrefixes::longest_key_prefix(std::string_view text, std::size_t min_length,
                                                   const WordIndex& word_to_id) const {
    std::size_t best = 0;
    uint64_t hash = start();
    const std::size_t limit = std::min(text.size(), longest_key_);
    for (std::size_t n = 1; n <= limit; ++n) {
        hash = extend(hash, text[n - 1]);
        const uint32_t slot = find(hash);
        if (slot == 0) break;  // no key starts with these n bytes
        if ((slot & key_bit) && n >= min_length && word_to_id.contains(text.substr(0, n))) best = n;
    }
    return best;
}

}  // namespace tarvex
