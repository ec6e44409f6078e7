#include "entropy/frequency_model.h"

#include <algorithm>
#include <stdexcept>

namespace tarvex {

namespace {

// Keeps the padded length within int; the encoder cannot code a total
// anywhere near this many symbols anyway.
constexpr std::size_t max_symbols = std::size_t{1} << 28;

void check_symbol_count(std::size_t symbol_count) {
    if (symbol_count < 1) throw std::invalid_argument("FrequencyModel: needs at least one symbol");
    if (symbol_count > max_symbols) throw std::invalid_argument("FrequencyModel: at most 2^28 symbols");
}

}  // namespace

FrequencyModel::FrequencyModel(int symbol_count) : size_(symbol_count) {
    check_symbol_count(symbol_count < 1 ? 0 : static_cast<std::size_t>(symbol_count));
    allocate_sums();
    int32_t* running = sums();
    for (int i = 0; i <= size_; ++i) running[i] = i;
}

FrequencyModel::FrequencyModel(std::span<const int32_t> initial_frequencies)
    : size_(static_cast<int>(std::min(initial_frequencies.size(), max_symbols))) {
    check_symbol_count(initial_frequencies.size());
    int64_t total = 0;
    for (int32_t f : initial_frequencies) {
        if (f < 1) throw std::invalid_argument("FrequencyModel: every frequency must be at least 1");
        total += f;
    }
    // One below INT32_MAX, so that an update before the rescale cannot overflow.
    if (total >= INT32_MAX) throw std::invalid_argument("FrequencyModel: the counts must add up to below 2^31 - 1");
    allocate_sums();
    int32_t* running = sums();
    running[0] = 0;
    for (int i = 0; i < size_; ++i) running[i + 1] = running[i] + initial_frequencies[static_cast<std::size_t>(i)];
}

void FrequencyModel::allocate_sums() {
    stored_ = (size_ + sum_block_size) / sum_block_size * sum_block_size;  // size_ + 1 sums, rounded up
    if (stored_ > inline_sums) heap_sums_.resize(static_cast<std::size_t>(stored_));
    int32_t* all = sums();
    for (int i = size_ + 1; i < stored_; ++i) all[i] = padding_sum;
}

void FrequencyModel::rescale() {
    // (f >> 1) | 1 rather than a rounded half: every count stays odd and >= 1.
    int32_t* all = sums();
    int32_t previous_sum = 0;
    int32_t running = 0;
    for (int i = 1; i <= size_; ++i) {
        const int32_t count = all[i] - previous_sum;
        previous_sum = all[i];
        running += (count >> 1) | 1;
        all[i] = running;
    }
    for (int i = size_ + 1; i < stored_; ++i) all[i] = padding_sum;
}

int FrequencyModel::symbol_by_bisection(uint32_t slot) const {
    // The last symbol whose sum is at or below the slot. Each halving picks
    // its side with a conditional move: the byte model's slots follow the
    // text, and a branch would mispredict on about every other step.
    const int32_t* all = sums();
    const auto wide_slot = static_cast<int64_t>(slot);
    int first = 0;
    int length = size_;
    while (length > 1) {
        const int half = length / 2;
        first = all[first + half] <= wide_slot ? first + half : first;
        length -= half;
    }
    return first;
}

}  // namespace tarvex
