#include "router/expert_router.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tarvex {
int predict_in_row(std::span<const int32_t> row, int previous_expert) {
    // The maximum first, in a loop the compiler vectorises; then its first column.
    int32_t largest = row[0];
    for (int32_t count : row) largest = std::max(largest, count);
    if (row[static_cast<std::size_t>(previous_expert)] == largest) return previous_expert;
    return static_cast<int>(std::find(row.begin(), row.end(), largest) - row.begin());
}

void update_row(std::span<int32_t> row, int current_expert) {
    const auto current = static_cast<std::size_t>(current_expert);
    // Counts read from a file may lie anywhere in the int32 range, so the
    // sum and the incremented count are taken in 64 bits.
    int64_t sum = 1;
    for (int32_t count : row) sum += count;
    const int64_t bumped = int64_t{row[current]} + 1;
    if (sum <= RouterTable::rescale_above) {
        row[current] = static_cast<int32_t>(std::min<int64_t>(bumped, std::numeric_limits<int32_t>::max()));
        return;
    }
    for (std::size_t column = 0; column < row.size(); ++column) {
        const int64_t count = column == current ? bumped : row[column];
        row[column] = static_cast<int32_t>(std::max<int64_t>(count / 2, 1));
    }
}

int predict_expert(const RouterState& table, int previous_expert) {
    return predict_in_row(table[static_cast<std::size_t>(previous_expert)], previous_expert);
}

void update_router(RouterState& table, int previous_expert, int current_expert) {
    update_row(table[static_cast<std::size_t>(previous_expert)], current_expert);
}

RouterTable::RouterTable(const RouterState& state) {
    if (state.size() != size) throw std::invalid_argument("the router table must be 32 x 32");
    for (std::size_t r = 0; r < state.size(); ++r) {
        if (state[r].size() != size) throw std::invalid_argument("the router table must be 32 x 32");
        std::copy(state[r].begin(), state[r].end(), counts_.begin() + static_cast<std::ptrdiff_t>(r * size));
        refresh_row(static_cast<int>(r));
    }
}

void RouterTable::refresh_row(int expert) {
    const std::span<int32_t> counts = row(expert);
    const auto r = static_cast<std::size_t>(expert);
    sums_[r] = 0;
    for (int32_t count : counts) sums_[r] += count;
    largest_[r] = *std::max_element(counts.begin(), counts.end());
    prediction_[r] = predict_in_row(counts, expert);
}

void RouterTable::rescale_row(int previous_expert, int current_expert) {
    // The row's sum passes rescale_above with this count, so update_row
    // would halve every count (the bumped one after its increment); the
    // row's sum, largest count and prediction come out of the same pass.
    const auto r = static_cast<std::size_t>(previous_expert);
    const std::span<int32_t> counts = row(previous_expert);
    int64_t sum = 0;
    int32_t largest = std::numeric_limits<int32_t>::min();
    int first_largest = 0;
    for (int column = 0; column < size; ++column) {
        int32_t& count = counts[static_cast<std::size_t>(column)];
        const int64_t counted = int64_t{count} + (column == current_expert ? 1 : 0);
        count = static_cast<int32_t>(std::max<int64_t>(counted / 2, 1));
        sum += count;
        if (count > largest) {
            largest = count;
            first_largest = column;
        }
    }
    sums_[r] = sum;
    largest_[r] = largest;
    prediction_[r] = counts[r] == largest ? previous_expert : first_largest;
}

}  // namespace tarvex
