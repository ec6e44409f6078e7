#pragma once
// The nine adaptive models every compress and decompress call creates afresh,
// in this fixed order, with the fixed starting counts or those a trained
// model carries. Both sides must build exactly the same set, or the streams
// do not decode.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/starting_counts.h"
#include "entropy/frequency_model.h"
#include "vocab/experts.h"
#include "vocab/token_length_limit.h"

namespace tarvex {

// The first symbol of every step of the stream, coded on kind_model.
enum class TokenKind : int { SameExpert = 0, NewExpert = 1, Literal = 2, Repeat = 3 };

// The alphabet sizes of the models (the expert model has one symbol per
// expert). The decoder reads each model but the byte model, and the encoder
// puts each but the expert model, with its size fixed when compiling: a
// ModelSet builds every model with these sizes, and its models are only
// ever replaced by those of another ModelSet, so they keep them.
inline constexpr int kind_symbols = 4;
inline constexpr int case_symbols = 4;
inline constexpr int separator_symbols = 3;
inline constexpr int slot_symbols = 16;
inline constexpr int distance_symbols = 32;
inline constexpr int repeat_length_symbols = 32;
inline constexpr int length_symbols = 16;
inline constexpr int byte_symbols = 256;

// The length model codes the lengths of literal words and explicit
// separators; a bucket model of n symbols carries up to 2^(n-1) - 1. Less
// than max_token_bytes and some tokens could not be coded; more and a
// damaged stream could give the decoder lengths its 16 bits cannot hold.
static_assert((std::size_t{1} << (length_symbols - 1)) - 1 == max_token_bytes,
              "the length model must carry exactly the lengths up to max_token_bytes");

static_assert(coded_model_symbols(CodedModel::Kind) == kind_symbols && coded_model_symbols(CodedModel::Case) == case_symbols &&
                  coded_model_symbols(CodedModel::Expert) == vocabulary_expert_count &&
                  coded_model_symbols(CodedModel::Separator) == separator_symbols &&
                  coded_model_symbols(CodedModel::Byte) == byte_symbols && coded_model_symbols(CodedModel::Slot) == slot_symbols &&
                  coded_model_symbols(CodedModel::Distance) == distance_symbols &&
                  coded_model_symbols(CodedModel::RepeatLength) == repeat_length_symbols &&
                  coded_model_symbols(CodedModel::Length) == length_symbols,
              "starting counts must have one count for each symbol of their model");

struct ModelSet {
    explicit ModelSet(int32_t expert_count);
    // The fixed counts but where `counts` has its own; those must hold
    // (parse_starting_counts checks them) and the expert model's, if any,
    // have one per expert.
    ModelSet(int32_t expert_count, const StartingCounts& counts);

    // Makes every model a copy of start's, as operator= does, copying only
    // the sums of models that have the sizes above (all of them, unless an
    // expert count other than the vocabulary's was given).
    void restore(const ModelSet& start);

    FrequencyModel kind_model;
    FrequencyModel case_model;
    FrequencyModel expert_model;
    FrequencyModel separator_model;
    FrequencyModel byte_model;
    FrequencyModel slot_model;
    FrequencyModel distance_model;
    FrequencyModel repeat_length_model;
    FrequencyModel length_model;
};

// One model of a set, by its place in the set.
const FrequencyModel& model_in(const ModelSet& models, CodedModel model);

// The fixed starting counts of one model, for the vocabulary's 32 experts.
std::vector<int32_t> fixed_starting_counts(CodedModel model);

// The set as every call starts it, for the vocabulary's 32 experts. Built on
// first use and shared: a call copies it, which costs far less than
// building nine models afresh, and a short text pays that on every call.
const ModelSet& starting_model_set();

}  // namespace tarvex
