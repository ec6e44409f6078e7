#include "router/expert_router.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace tarvex {
namespace {

constexpr int64_t rescale_above = 128;

}  // namespace

int predict_in_row(std::span<const int32_t> row, int previous_expert) {
    const auto largest = std::max_element(row.begin(), row.end());  // the first maximum
    if (row[static_cast<std::size_t>(previous_expert)] == *largest) return previous_expert;
    return static_cast<int>(largest - row.begin());
}

void update_row(std::span<int32_t> row, int current_expert) {
    const auto current = static_cast<std::size_t>(current_expert);
    // Counts read from a file may lie anywhere in the int32 range, so the
    // sum and the incremented count are taken in 64 bits.
    int64_t sum = 1;
    for (int32_t count : row) sum += count;
    const int64_t bumped = int64_t{row[current]} + 1;
    if (sum <= rescale_above) {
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
    }
}

}  // namespace tarvex
