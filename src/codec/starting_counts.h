#pragma once
// Counts a trained model starts a stream's adaptive models from, in place
// of the fixed counts every stream of the built-in tables starts from.
//
// A short text is coded mostly while its models still hold their starting
// counts, so counts learned from texts like it (which slot buckets, bytes
// and lengths are usual) save more there than anything the models learn
// within the text. A model keeps them as text, one line per adaptive model
// it changes, so that they are part of the content its id names:
//
//   slot 3 5 12 40 180 ...
//   byte 1 1 1 ...
//
// Lines come in the order of the models in a ModelSet, each model at most
// once; a model without a line starts from the fixed counts. The empty text
// changes none, and a model with it codes exactly the streams it always did.

#include <array>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "entropy/frequency_model.h"

namespace tarvex {

// The adaptive models of a stream, in the order of the ModelSet's members.
enum class CodedModel : int { Kind, Case, Expert, Separator, Byte, Slot, Distance, RepeatLength, Length };
inline constexpr int coded_model_count = 9;

// The name a model goes by in the counts text.
std::string_view coded_model_name(CodedModel model);
// Its alphabet: the expert model has one symbol per expert of the
// vocabulary, 32. The ModelSet checks these against its own sizes.
constexpr int coded_model_symbols(CodedModel model) {
    constexpr std::array<int, coded_model_count> symbols{4, 4, 32, 3, 256, 16, 32, 32, 16};
    return symbols[static_cast<std::size_t>(model)];
}

// The largest total starting counts may have. A model rescales once its
// total reaches the threshold, so a start below it keeps every total the
// coder sees below it, as with the fixed counts.
inline constexpr int32_t max_starting_total = FrequencyModel::rescale_threshold - 1;

// The longest counts text a model may hold: every model with a line and
// every count at its largest takes well under this.
inline constexpr std::size_t max_starting_counts_bytes = 8192;

struct StartingCounts {
    // By CodedModel; empty where the model starts from the fixed counts.
    std::array<std::vector<int32_t>, coded_model_count> counts;

    bool empty() const;
    const std::vector<int32_t>& of(CodedModel model) const { return counts[static_cast<std::size_t>(model)]; }
    std::vector<int32_t>& of(CodedModel model) { return counts[static_cast<std::size_t>(model)]; }
    bool operator==(const StartingCounts&) const = default;
};

// Counts a model refuses, with the reason.
class InvalidStartingCounts : public std::invalid_argument {
public:
    using std::invalid_argument::invalid_argument;
};

// Throws InvalidStartingCounts unless `text` is exactly what
// format_starting_counts writes for counts that hold: known names in order,
// each once, as many counts as the model has symbols, every count from 1
// and each model's total at most max_starting_total. Only that one
// spelling is taken, so that equal counts always give an equal model id.
StartingCounts parse_starting_counts(std::string_view text);

// The text of `counts`, which must hold (as parse_starting_counts checks).
std::string format_starting_counts(const StartingCounts& counts);

}  // namespace tarvex
