#include "module/shared_tables.h"

#include <iostream>
#include <optional>
#include <sstream>
#include <string>

namespace tarvex {

namespace {

struct BuiltinTables {
    Model model;
    std::string first_use_lines;  // what the loaders said while building it
};

std::optional<BuiltinTables> shared_builtin_tables;
bool first_use_announced = false;

const BuiltinTables& builtin_tables() {
    if (!shared_builtin_tables) {
        // The loaders, given the empty path that never opens, use their
        // built-in data and say so; what they say is kept for the announcement.
        std::ostringstream lines;
        Model model = Model::builtin_from_loaders(lines);
        shared_builtin_tables.emplace(BuiltinTables{std::move(model), lines.str()});
    }
    return *shared_builtin_tables;
}

}  // namespace

const Model& builtin_model() { return builtin_tables().model; }

void announce_first_use() {
    if (first_use_announced) return;
    const std::string& lines = builtin_tables().first_use_lines;
    first_use_announced = true;
    std::cerr << lines << std::flush;
}

}  // namespace tarvex
