#include "codec/model_set.h"

namespace tarvex {

// Most steps are vocabulary words in the predicted expert, in lower case,
// followed by one space; slots cluster around a few hundred and literal
// lengths around a few dozen bytes. The starting counts say so.
ModelSet::ModelSet(int32_t expert_count)
    : kind_model({8, 1, 1, 1}),
      case_model({8, 1, 1, 1}),
      expert_model(expert_count),
      separator_model({8, 2, 1}),
      byte_model(256),
      slot_model({1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1}),
      distance_model(32),
      repeat_length_model(32),
      length_model({1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1}) {}

}  // namespace tarvex
