#include "codec/model_set.h"

#include <array>

#include "vocab/experts.h"

namespace tarvex {

namespace {

// Most steps are vocabulary words in the predicted expert, in lower case,
// followed by one space; slots cluster around a few hundred and literal
// lengths around a few dozen bytes. The starting counts say so.
constexpr std::array<int32_t, kind_symbols> kind_counts{8, 1, 1, 1};
constexpr std::array<int32_t, case_symbols> case_counts{8, 1, 1, 1};
constexpr std::array<int32_t, separator_symbols> separator_counts{8, 2, 1};
constexpr std::array<int32_t, slot_symbols> slot_counts{1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1};
constexpr std::array<int32_t, length_symbols> length_counts{1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1};

}  // namespace

ModelSet::ModelSet(int32_t expert_count)
    : kind_model(kind_counts),
      case_model(case_counts),
      expert_model(expert_count),
      separator_model(separator_counts),
      byte_model(byte_symbols),
      slot_model(slot_counts),
      distance_model(distance_symbols),
      repeat_length_model(repeat_length_symbols),
      length_model(length_counts) {}

void ModelSet::restore(const ModelSet& start) {
    kind_model.restore_fixed<kind_symbols>(start.kind_model);
    case_model.restore_fixed<case_symbols>(start.case_model);
    expert_model.restore_fixed<vocabulary_expert_count>(start.expert_model);
    separator_model.restore_fixed<separator_symbols>(start.separator_model);
    byte_model.restore_fixed<byte_symbols>(start.byte_model);
    slot_model.restore_fixed<slot_symbols>(start.slot_model);
    distance_model.restore_fixed<distance_symbols>(start.distance_model);
    repeat_length_model.restore_fixed<repeat_length_symbols>(start.repeat_length_model);
    length_model.restore_fixed<length_symbols>(start.length_model);
}

const ModelSet& starting_model_set() {
    static const ModelSet models(vocabulary_expert_count);
    return models;
}

}  // namespace tarvex
