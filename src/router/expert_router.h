#pragma once
// Expert prediction and its adaptive update. Each codec call works on its
// own copy of the shared router table, 32 x 32; both directions make the
// same calls in the same order, so their copies stay identical.

#include <array>
#include <cstdint>
#include <span>

#include "router/router_state.h"

namespace tarvex {

// The expert most often seen after `previous_expert`: the previous expert
// itself if it is among the largest counts of its row, otherwise the
// lowest-numbered expert with the largest count.
int predict_expert(const RouterState& table, int previous_expert);

// Counts one transition from `previous_expert` to `current_expert`. When the
// row's sum passes 128 every count in it is halved (but kept at least 1),
// so the row keeps adapting to recent text.
void update_router(RouterState& table, int previous_expert, int current_expert);

// The same two operations on one row of counts.
int predict_in_row(std::span<const int32_t> row, int previous_expert);
void update_row(std::span<int32_t> row, int current_expert);

// A 32 x 32 router table in one flat array: copying it for each codec call
// costs no allocation.
class RouterTable {
public:
    static constexpr int size = 32;

    // Throws std::invalid_argument unless `state` is 32 x 32.
    explicit RouterTable(const RouterState& state);

    int predict(int previous_expert) const { return predict_in_row(row(previous_expert), previous_expert); }
    void update(int previous_expert, int current_expert) { update_row(row(previous_expert), current_expert); }

private:
    std::span<const int32_t> row(int expert) const {
        return std::span<const int32_t>(counts_).subspan(static_cast<std::size_t>(expert) * size, size);
    }
    std::span<int32_t> row(int expert) {
        return std::span<int32_t>(counts_).subspan(static_cast<std::size_t>(expert) * size, size);
    }

    std::array<int32_t, size * size> counts_{};
};

}  // namespace tarvex
