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

// A 32 x 32 router table in one flat array, so that copying it for a codec
// call costs no allocation. It behaves exactly like predict_expert and
// update_router on a RouterState, but keeps each row's sum, largest count
// and prediction up to date as it goes: the codec predicts before every
// word and updates after every token, and rescanning 32 counts each time
// was a good part of the decoder's work.
class RouterTable {
public:
    static constexpr int size = 32;

    // Throws std::invalid_argument unless `state` is 32 x 32.
    explicit RouterTable(const RouterState& state);

    int predict(int previous_expert) const { return prediction_[static_cast<std::size_t>(previous_expert)]; }
    void update(int previous_expert, int current_expert);

private:
    std::span<int32_t> row(int expert) {
        return std::span<int32_t>(counts_).subspan(static_cast<std::size_t>(expert) * size, size);
    }
    void refresh_row(int expert);

    std::array<int32_t, size * size> counts_{};
    std::array<int64_t, size> sums_{};
    std::array<int32_t, size> largest_{};
    std::array<int, size> prediction_{};
};

}  // namespace tarvex
