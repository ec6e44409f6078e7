#pragma once
// An adaptive table of symbol counts over the alphabet 0..n-1.
//
// Every count stays at least 1, so each slot 0..total-1 belongs to exactly
// one symbol and the coder can work with the exact, non-power-of-two total.
// When the total reaches rescale_threshold every count is halved, rounded so
// that it stays odd and positive; the model then adapts faster to recent text.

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

    // Counts one occurrence of the symbol.
    void update(int symbol);

    int size() const { return static_cast<int>(frequencies_.size()); }
    int32_t total() const { return cumulative_.back(); }
    int32_t frequency(int symbol) const { return frequencies_[symbol]; }
    // Sum of the counts of the symbols below `symbol`; cumulative(size()) == total().
    int32_t cumulative(int symbol) const { return cumulative_[symbol]; }

    // The symbol s with cumulative(s) <= slot < cumulative(s + 1), by binary
    // search; for a slot at or past the total it returns the last symbol.
    int symbol_at(uint32_t slot) const;

private:
    void rebuild_cumulative();
    void rescale();

    std::vector<int32_t> frequencies_;
    std::vector<int32_t> cumulative_;  // size() + 1 entries, cumulative_[0] == 0
};

}  // namespace tarvex
