#include "text/vocabulary_prefixes.h"

#include <algorithm>
#include <bit>

namespace tarvex {

VocabularyPrefixes::VocabularyPrefixes() { resize(64); }

VocabularyPrefixes::VocabularyPrefixes(std::span<const std::string> keys) : VocabularyPrefixes() {
    std::size_t bytes = 0;
    for (const std::string& key : keys) bytes += key.size();
    reserve_for_key_bytes(bytes);
    for (const std::string& key : keys) add(key);
}

void VocabularyPrefixes::reserve_for_key_bytes(std::size_t bytes) {
    // Keys share most of their first bytes: in a word list about one byte
    // in three ends a prefix no other key has. Room for that many at half
    // full; the table grows if there are more.
    const std::size_t wanted = std::bit_ceil(std::max<std::size_t>(2 * bytes / 3, 64));
    if (wanted > slots_.size()) resize(wanted);
}

void VocabularyPrefixes::add(std::string_view key) {
    longest_key_ = std::max(longest_key_, key.size());
    uint64_t hash = start();
    for (std::size_t n = 0; n < key.size(); ++n) {
        hash = extend(hash, key[n]);
        insert(hash, n + 1 == key.size());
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
    if (2 * used_ > slots_.size()) resize(2 * slots_.size());  // at most half full, so probes stay short
}

void VocabularyPrefixes::resize(std::size_t slots) {
    std::vector<uint32_t> old(slots, 0);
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

template <class OnKeyEnd>
void VocabularyPrefixes::walk(std::string_view text, std::size_t limit, SplitCost& cost, OnKeyEnd&& on_key_end) const {
    uint64_t hash = start();
    limit = std::min({limit, text.size(), longest_key_});
    for (std::size_t n = 1; n <= limit; ++n) {
        hash = extend(hash, text[n - 1]);
        ++cost.probes;
        const uint32_t slot = find(hash);
        if (slot == 0) break;  // no key starts with these n bytes
        if (slot & key_bit) on_key_end(n);
    }
}

std::size_t VocabularyPrefixes::longest_key_prefix(std::string_view text, std::size_t min_length,
                                                   const WordIndex& word_to_id, SplitCost& cost) const {
    auto is_key = [&](std::size_t n) {
        ++cost.lookups;
        cost.looked_up_bytes += n;
        return word_to_id.contains(text.substr(0, n));
    };
    // Only the longest length the fingerprints allow is confirmed: a walk
    // along a run of keys (every "x" * k, say) then costs one index lookup
    // rather than one per key end.
    std::size_t longest = 0;
    walk(text, SIZE_MAX, cost, [&](std::size_t n) { longest = n; });
    if (longest < min_length || is_key(longest)) return longest >= min_length ? longest : 0;
    // A fingerprint collision let through a length that is no key: the
    // shorter ones are confirmed one by one, which only such a collision costs.
    std::size_t best = 0;
    walk(text, longest - 1, cost, [&](std::size_t n) {
        if (n >= min_length && is_key(n)) best = n;
    });
    return best;
}

}  // namespace tarvex
