#pragma once
// Expert prediction and its adaptive update. Each codec call works on its
// own copy of the shared RouterState, 32 x 32; both directions make the
// same calls in the same order, so their copies stay identical.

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

}  // namespace tarvex
