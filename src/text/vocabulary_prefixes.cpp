#include "text/vocabulary_prefixes.h"

#include <algorithm>
#include <bit>

namespace tarvex {

VocabularyPrefixes::VocabularyPrefixes(std::span<const std::string> keys) {
    std::size_t prefixes = 0;
    for (const std::string& key : keys) {
        prefixes += key.size();
        longest_key_ = std::max(longest_key_, key.size());
    }
    // At most half full, so probes stay short.
    const std::size_t size = std::bit_ceil(std::max<std::size_t>(2 * prefixes, 64));
    slots_.assign(size, 0);
    shift_ = 64 - std::countr_zero(size);
    for (const std::string& key : keys) {
        uint64_t hash = start();
        for (std::size_t n = 0; n < key.size(); ++n) {
            hash = extend(hash, key[n]);
            insert(hash, n + 1 == key.size());
        }
    }
}

void VocabularyPrefixes::insert(uint64_t hash, bool ends_key) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
        if (slots_[i] == 0 || (slots_[i] & ~key_bit) == tag(hash)) {
            slots_[i] = tag(hash) | (slots_[i] & key_bit) | (ends_key ? key_bit : 0);
            return;
        }
    }
}

uint64_t VocabularyPrefixes::find(uint64_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = home(hash);; i = (i + 1) & mask) {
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
        const uint64_t slot = find(hash);
        if (slot == 0) break;  // no key starts with these n bytes
        if ((slot & key_bit) && n >= min_length && word_to_id.contains(text.substr(0, n))) best = n;
    }
    return best;
}

}  // namespace tarvex
