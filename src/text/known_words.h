#pragma once
// A yes/no answer remembered for each distinct word seen in one call.
//
// English repeats its words: the answer for a word costs a lower-casing and
// a probe of the large vocabulary table, which falls out of the cache, while
// this table holds only the call's own words and stays small. Words are
// kept as views of the caller's text, which must outlive the table.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "vocab/byte_hash.h"

namespace tarvex {

class KnownWords {
public:
    enum class Answer : int8_t { Unknown = -1, No = 0, Yes = 1 };

    // The answer remembered for `word`, or Unknown. Remembers where the
    // word would go, for a remember() of the same word that follows.
    Answer find(std::string_view word) {
        if (slots_.empty()) grow();
        const auto hash = static_cast<uint32_t>(hash_bytes(word));
        const std::size_t mask = slots_.size() - 1;
        std::size_t i = hash & mask;
        for (; slots_[i] != empty_slot; i = (i + 1) & mask) {
            const uint64_t slot = slots_[i];
            if (static_cast<uint32_t>(slot >> 32) != hash) continue;
            const Entry& entry = entries_[static_cast<uint32_t>(slot)];
            if (entry.word == word) return entry.answer;
        }
        pending_slot_ = i;
        pending_hash_ = hash;
        return Answer::Unknown;
    }

    // Remembers the answer for the word find() just reported Unknown.
    void remember(std::string_view word, bool answer) {
        slots_[pending_slot_] = static_cast<uint64_t>(pending_hash_) << 32 | entries_.size();
        entries_.push_back({word, answer ? Answer::Yes : Answer::No});
        if (2 * entries_.size() >= slots_.size()) grow();  // at most half full
    }

private:
    static constexpr uint64_t empty_slot = UINT64_MAX;

    struct Entry {
        std::string_view word;
        Answer answer;
    };

    void grow() {
        std::vector<uint64_t> old = std::move(slots_);
        slots_.assign(old.empty() ? 256 : 2 * old.size(), empty_slot);
        const std::size_t mask = slots_.size() - 1;
        for (const uint64_t slot : old) {
            if (slot == empty_slot) continue;
            std::size_t i = (slot >> 32) & mask;
            while (slots_[i] != empty_slot) i = (i + 1) & mask;
            slots_[i] = slot;
        }
    }

    std::vector<uint64_t> slots_;  // hash << 32 | entry index
    std::vector<Entry> entries_;
    std::size_t pending_slot_ = 0;
    uint32_t pending_hash_ = 0;
};

}  // namespace tarvex
