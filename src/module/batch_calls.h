#pragma once
// compress_many and decompress_many: the arguments converted with the lock
// held, the model's batch run with it released, the results converted
// with it held again.

#include <pybind11/pybind11.h>
#include <pybind11/typing.h>

#include <cstddef>
#include <cstdint>
#include <optional>

#include "model/model.h"
#include "module/text_argument.h"

namespace tarvex {

// Any iterable, its elements converted one by one as the single calls
// convert theirs; help() shows what it should hold.
using TextArguments = pybind11::typing::Iterable<TextArgument>;

pybind11::typing::List<pybind11::bytes> compress_many(const Model& model, const TextArguments& texts,
                                                      std::optional<int64_t> threads);
pybind11::typing::List<pybind11::str> decompress_many(const Model& model, const TextArguments& streams,
                                                      std::optional<int64_t> threads, std::optional<int64_t> max_length);

// The keyword max_length in bytes: None for no limit; ValueError below 0.
std::size_t length_limit(std::optional<int64_t> max_length);

}  // namespace tarvex
