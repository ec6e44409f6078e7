#pragma once
// An adaptive table of symbol counts over the alphabet 0..n-1.
//
// Every count stays at least 1, so each slot 0..total-1 belongs to exactly
// one symbol and the coder can work with the exact, non-power-of-two total.
// When the total reaches rescale_threshold every count is halved, rounded so
// that it stays odd and positive; the model then adapts faster to recent text.

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace tarvex {

class FrequencyModel {
public:
    static constexpr int32_t rescale_threshold = 16383;

    // n symbols, each with count 1.
    explicit FrequencyModel(int symbol_count);
    // Initial counts, each at least 1. The total is not checked against the
    // threshold until the first update.
    explicit FrequencyModel(std::vector<int32_t> initial_frequencies);

    // Counts one occurrence of the symbol. Inline: every coded symbol calls it.
    void update(int symbol) {
        frequencies_[static_cast<std::size_t>(symbol)] += 1;
        for (std::size_t i = static_cast<std::size_t>(symbol) + 1; i < cumulative_.size(); ++i) {
            cumulative_[i] += 1;
        }
        if (total() >= rescale_threshold) rescale();
    }

    int size() const { return static_cast<int>(frequencies_.size()); }
    int32_t total() const { return cumulative_.back(); }
    int32_t frequency(int symbol) const { return frequencies_[symbol]; }
    // Sum of the counts of the symbols below `symbol`; cumulative(size()) == total().
    int32_t cumulative(int symbol) const { return cumulative_[symbol]; }

    // The symbol s with cumulative(s) <= slot < cumulative(s + 1), by binary
    // search; for a slot at or past the total it returns the last symbol.
    int symbol_at(uint32_t slot) const {
        return size() <= linear_search_limit ? symbol_at_by_counting(slot) : symbol_at_by_bisection(slot);
    }

private:
    // Up to this alphabet size counting the sums at or below the slot, which
    // compiles to branch-free vector code, beats a binary search.
    static constexpr int linear_search_limit = 32;

    int symbol_at_by_counting(uint32_t slot) const {
        // Sums are below 2^31, so comparing in 32 bits is exact for every slot
        // inside the total; one past it still lands on the last symbol.
        const int32_t narrow_slot = static_cast<int32_t>(std::min<uint32_t>(slot, INT32_MAX));
        const int32_t* sums = cumulative_.data();
        const int count = size();
        int below = 0;
        for (int i = 1; i < count; ++i) below += sums[i] <= narrow_slot ? 1 : 0;
        return below;
    }
    int symbol_at_by_bisection(uint32_t slot) const;
    void rebuild_cumulative();
    void rescale();

    std::vector<int32_t> frequencies_;
    std::vector<int32_t> cumulative_;  // size() + 1 entries, cumulative_[0] == 0
};

}  // namespace tarvex
