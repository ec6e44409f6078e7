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
    set_sums_from_counts(std::vector<int32_t>(static_cast<std::size_t>(size_), 1));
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
    set_sums_from_counts(initial_frequencies);
}

FrequencyModel::FrequencyModel(FrequencyModel&& other) noexcept
    : size_(other.size_), stored_(other.stored_), groups_(other.groups_),
      group_sums_stored_(other.group_sums_stored_), inline_sums_(other.inline_sums_),
      heap_sums_(std::move(other.heap_sums_)) {
    point_at_storage();
    other.point_at_storage();
}

// Into the storage this model already has where it is large enough: a
// decoder workspace copies the starting models over its own at every call.
FrequencyModel& FrequencyModel::operator=(const FrequencyModel& other) {
    if (this != &other) {
        // First: should it throw, this model is left as it was. Skipped when
        // neither has any, the case of every small alphabet.
        if (!heap_sums_.empty() || !other.heap_sums_.empty()) heap_sums_ = other.heap_sums_;
        size_ = other.size_;
        stored_ = other.stored_;
        groups_ = other.groups_;
        group_sums_stored_ = other.group_sums_stored_;
        inline_sums_ = other.inline_sums_;
        point_at_storage();
    }
    return *this;
}

FrequencyModel& FrequencyModel::operator=(FrequencyModel&& other) noexcept {
    if (this != &other) {
        size_ = other.size_;
        stored_ = other.stored_;
        groups_ = other.groups_;
        group_sums_stored_ = other.group_sums_stored_;
        inline_sums_ = other.inline_sums_;
        heap_sums_ = std::move(other.heap_sums_);
        point_at_storage();
        other.point_at_storage();
    }
    return *this;
}

void FrequencyModel::allocate_sums() {
    if (size_ > linear_search_limit) {
        groups_ = (size_ + group_size - 1) / group_size;
        group_sums_stored_ = large_group_sums_stored(size_);
        stored_ = stored_sums(size_);
    } else {
        // Every small alphabet's sums, padding included, fit in the object.
        static_assert(small_stored(linear_search_limit) <= inline_sums);
        groups_ = 0;
        group_sums_stored_ = 0;
        stored_ = stored_sums(size_);
    }
    if (stored_ > inline_sums) heap_sums_.assign(static_cast<std::size_t>(stored_), 0);
    point_at_storage();
}

void FrequencyModel::set_sums_from_counts(std::span<const int32_t> counts) {
    if (!is_large()) {
        int32_t* tail = tails();
        for (int i = size_ - 1; i >= 0; --i) tail[i] = tail[i + 1] + counts[static_cast<std::size_t>(i)];
        return;
    }
    int32_t* group_tail = group_tails();
    for (int group = groups_ - 1; group >= 0; --group) {
        int32_t* local = local_tails(group);
        const int first = group * group_size;
        const int last = std::min(first + group_size, size_) - 1;
        for (int i = last; i >= first; --i) local[i - first] = local[i - first + 1] + counts[static_cast<std::size_t>(i)];
        group_tail[group] = group_tail[group + 1] + local[0];
    }
}

void FrequencyModel::rescale() {
    static_assert(linear_search_limit <= inline_sums, "a small alphabet's counts fit small_counts");
    // (f >> 1) | 1 rather than a rounded half: every count stays odd and >= 1.
    std::array<int32_t, inline_sums> small_counts{};
    std::vector<int32_t> large_counts;
    std::span<int32_t> counts(small_counts.data(), static_cast<std::size_t>(size_));
    if (is_large()) {
        large_counts.resize(static_cast<std::size_t>(size_));
        counts = large_counts;
    }
    for (int i = 0; i < size_; ++i) counts[static_cast<std::size_t>(i)] = (frequency(i) >> 1) | 1;
    set_sums_from_counts(counts);
}

}  // namespace tarvex
