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

namespace tarvex {

pybind11::typing::List<pybind11::bytes> compress_many(const Model& model, const pybind11::iterable& texts, std::optional<int64_t> threads);
pybind11::typing::List<pybind11::str> decompress_many(const Model& model, const pybind11::iterable& streams, std::optional<int64_t> threads,
                               std::optional<int64_t> max_length);

// The keyword max_length in bytes: None for no limit; ValueError below 0.
std::size_t length_limit(std::optional<int64_t> max_length);

}  // namespace tarvex
