#include "module/shared_tables.h"

#include <iostream>
#include <optional>

namespace tarvex {

namespace {
std::optional<Model> shared_builtin_model;
}  // namespace

const Model& builtin_model() {
    // The loaders, given the empty path that never opens, use their
    // built-in data and say so on standard error.
    if (!shared_builtin_model) shared_builtin_model.emplace(Model::builtin_from_loaders(std::cerr));
    return *shared_builtin_model;
}

}  // namespace tarvex
