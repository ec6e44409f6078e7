#pragma once
// Both drivers index the router table by expert and fall back to the escape
// expert, so they refuse tables and vocabularies of any other shape.

#include <cstdint>
#include <stdexcept>

#include "router/router_state.h"
#include "vocab/experts.h"

namespace tarvex {

inline void check_router_shape(const RouterState& router, int32_t expert_count,
                               int32_t capacity_per_expert) {
    if (expert_count != vocabulary_expert_count || capacity_per_expert < 1) {
        throw std::invalid_argument("the vocabulary must have 32 experts of at least one slot");
    }
    if (router.size() != static_cast<std::size_t>(expert_count)) {
        throw std::invalid_argument("the router table must be 32 x 32");
    }
    for (const auto& row : router) {
        if (row.size() != static_cast<std::size_t>(expert_count)) {
            throw std::invalid_argument("the router table must be 32 x 32");
        }
    }
}

}  // namespace tarvex
