#pragma once
// Expert prediction and its adaptive update. Each codec call works on its
// own copy of the shared router table, 32 x 32; both directions make the
// same calls in the same order, so their copies stay identical.

#include <algorithm>
#include <array>
#include <limits>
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

    // Inline: the codec calls it for every token. The rare rescale of a row
    // is out of line.
    void update(int previous_expert, int current_expert) {
        const auto r = static_cast<std::size_t>(previous_expert);
        if (sums_[r] + 1 > rescale_above) {
            rescale_row(previous_expert, current_expert);
            return;
        }
        // No rescale: only this count moves, saturating like update_row.
        int32_t& count = counts_[r * size + static_cast<std::size_t>(current_expert)];
        const int32_t before = count;
        count = before == std::numeric_limits<int32_t>::max() ? before : before + 1;
        sums_[r] += count - before;
        // Only the bumped column can have become a (new) largest count. On
        // a tie the row's own expert wins, otherwise the lowest column.
        int& prediction = prediction_[r];
        if (count > largest_[r]) {
            largest_[r] = count;
            prediction = current_expert;
        } else if (count == largest_[r] && prediction != previous_expert) {
            prediction = current_expert == previous_expert ? current_expert : std::min(prediction, current_expert);
        }
    }

    // A row rescales when its sum would pass this.
    static constexpr int64_t rescale_above = 128;

private:
    // The update that takes a row past rescale_above.
    void rescale_row(int previous_expert, int current_expert);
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
