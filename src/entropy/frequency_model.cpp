#include "entropy/frequency_model.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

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
    int32_t* tail = tails();
    for (int i = 0; i < size_; ++i) tail[i] = size_ - i;
    refresh_group_heads();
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
    int32_t* tail = tails();
    for (int i = size_ - 1; i >= 0; --i) tail[i] = tail[i + 1] + initial_frequencies[static_cast<std::size_t>(i)];
    refresh_group_heads();
}

FrequencyModel::FrequencyModel(FrequencyModel&& other) noexcept
    : size_(other.size_), stored_(other.stored_), heads_stored_(other.heads_stored_), inline_sums_(other.inline_sums_),
      heap_sums_(std::move(other.heap_sums_)) {
    point_at_storage();
    other.point_at_storage();
}

FrequencyModel& FrequencyModel::operator=(const FrequencyModel& other) {
    if (this != &other) {
        size_ = other.size_;
        stored_ = other.stored_;
        heads_stored_ = other.heads_stored_;
        inline_sums_ = other.inline_sums_;
        heap_sums_ = other.heap_sums_;
        point_at_storage();
    }
    return *this;
}

FrequencyModel& FrequencyModel::operator=(FrequencyModel&& other) noexcept {
    if (this != &other) {
        size_ = other.size_;
        stored_ = other.stored_;
        heads_stored_ = other.heads_stored_;
        inline_sums_ = other.inline_sums_;
        heap_sums_ = std::move(other.heap_sums_);
        point_at_storage();
        other.point_at_storage();
    }
    return *this;
}

void FrequencyModel::allocate_sums() {
    const auto round_up = [](int count, int multiple) { return (count + multiple - 1) / multiple * multiple; };
    if (size_ > linear_search_limit) {
        stored_ = round_up(size_ + 1, group_size);
        heads_stored_ = round_up(stored_ / group_size, sum_block_size);
    } else {
        stored_ = small_stored(size_);
        heads_stored_ = 0;
    }
    if (stored_ > inline_sums) heap_sums_.assign(static_cast<std::size_t>(stored_ + heads_stored_), 0);
    point_at_storage();
}

void FrequencyModel::refresh_group_heads() {
    if (heads_stored_ == 0) return;  // a small alphabet has none
    int32_t* heads = group_heads();
    for (int group = 0; group * group_size < stored_; ++group) heads[group] = tails_[group * group_size];
}

void FrequencyModel::rescale() {
    // (f >> 1) | 1 rather than a rounded half: every count stays odd and >= 1.
    int32_t* tail = tails();
    int32_t old_tail_above = 0;
    int32_t new_tail = 0;
    for (int i = size_ - 1; i >= 0; --i) {
        const int32_t count = tail[i] - old_tail_above;
        old_tail_above = tail[i];
        new_tail += (count >> 1) | 1;
        tail[i] = new_tail;
    }
    refresh_group_heads();
}

}  // namespace tarvex
