#pragma once
// Both drivers split ids into 32 experts and fall back to the escape expert
// 31, so they refuse a vocabulary of any other shape up front.

#include <cstdint>
#include <stdexcept>

#include "vocab/experts.h"

namespace tarvex {

inline void check_vocabulary_shape(int32_t expert_count, int32_t capacity_per_expert) {
    if (expert_count != vocabulary_expert_count || capacity_per_expert < 1) {
        throw std::invalid_argument("the vocabulary must have 32 experts of at least one slot");
    }
}

}  // namespace tarvex
