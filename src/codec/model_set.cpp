/*
 * Builds the adaptive models a text starts from and puts a used set back to that start. For each
 * model, counts supplied by the caller win over the fixed ones here. The decoder adapts its own
 * copy while reading, so a reused workspace goes through restore before the next text, while the
 * shared set from starting_model_set stays constant.
 */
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
// The peak is symbol 8, with 128 of a total of 383, about a third. No count is zero, so rare
// symbols keep a share too.
constexpr std::array<int32_t, slot_symbols> slot_counts{1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1};
constexpr std::array<int32_t, length_symbols> length_counts{1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1};

// Where `counts` has none for a model, the fixed ones.
FrequencyModel starting_model(const StartingCounts& counts, CodedModel model, int32_t expert_count) {
    const std::vector<int32_t>& own = counts.of(model);
    // Supplied counts also set the model's size: for the expert model, expert_count is then
    // ignored.
    if (!own.empty()) return FrequencyModel(own);
    // Handled before the fixed counts, which are always vocabulary_expert_count long and would
    // ignore a different expert_count.
    if (model == CodedModel::Expert) return FrequencyModel(expert_count);
    return FrequencyModel(fixed_starting_counts(model));
}

}  // namespace

ModelSet::ModelSet(int32_t expert_count, const StartingCounts& counts)
    : kind_model(starting_model(counts, CodedModel::Kind, expert_count)),
      case_model(starting_model(counts, CodedModel::Case, expert_count)),
      expert_model(starting_model(counts, CodedModel::Expert, expert_count)),
      separator_model(starting_model(counts, CodedModel::Separator, expert_count)),
      byte_model(starting_model(counts, CodedModel::Byte, expert_count)),
      slot_model(starting_model(counts, CodedModel::Slot, expert_count)),
      distance_model(starting_model(counts, CodedModel::Distance, expert_count)),
      repeat_length_model(starting_model(counts, CodedModel::RepeatLength, expert_count)),
      length_model(starting_model(counts, CodedModel::Length, expert_count)) {}

ModelSet::ModelSet(int32_t expert_count) : ModelSet(expert_count, StartingCounts{}) {}

// Every model must be listed here: one left out would carry counts adapted to the previous text
// into the next. The sizes are compile-time constants, so both sets need vocabulary_expert_count
// experts.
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

const FrequencyModel& model_in(const ModelSet& models, CodedModel model) {
    switch (model) {
        case CodedModel::Kind: return models.kind_model;
        case CodedModel::Case: return models.case_model;
        case CodedModel::Expert: return models.expert_model;
        case CodedModel::Separator: return models.separator_model;
        case CodedModel::Byte: return models.byte_model;
        case CodedModel::Slot: return models.slot_model;
        case CodedModel::Distance: return models.distance_model;
        case CodedModel::RepeatLength: return models.repeat_length_model;
        case CodedModel::Length: return models.length_model;
    }
    // Reached only by a value that no case above names.
    return models.kind_model;
}

// Models without a table above start even, with a count of 1 for each symbol.
std::vector<int32_t> fixed_starting_counts(CodedModel model) {
    // Generic because arrays of different lengths are different types.
    auto of = [](const auto& counts) { return std::vector<int32_t>(counts.begin(), counts.end()); };
    switch (model) {
        case CodedModel::Kind: return of(kind_counts);
        case CodedModel::Case: return of(case_counts);
        case CodedModel::Separator: return of(separator_counts);
        case CodedModel::Slot: return of(slot_counts);
        case CodedModel::Length: return of(length_counts);
        case CodedModel::Expert: return std::vector<int32_t>(vocabulary_expert_count, 1);
        case CodedModel::Byte: return std::vector<int32_t>(byte_symbols, 1);
        case CodedModel::Distance: return std::vector<int32_t>(distance_symbols, 1);
        case CodedModel::RepeatLength: return std::vector<int32_t>(repeat_length_symbols, 1);
    }
    return {};
}

// Built once, on the first call, and the same object ever after: DecoderWorkspace compares its
// address to tell whether a restore can be skipped.
const ModelSet& starting_model_set() {
    static const ModelSet models(vocabulary_expert_count);
    return models;
}

}  // namespace tarvex
