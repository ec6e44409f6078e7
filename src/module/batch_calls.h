#pragma once
// compress_many and decompress_many: the arguments converted with the lock
// held, the model's batch run with it released, the results converted
// with it held again.

#include <pybind11/pybind11.h>

#include <cstdint>
#include <optional>

#include "model/model.h"

namespace tarvex {

pybind11::list compress_many(const Model& model, const pybind11::iterable& texts, std::optional<int64_t> threads);
pybind11::list decompress_many(const Model& model, const pybind11::iterable& streams, std::optional<int64_t> threads);

}  // namespace tarvex
