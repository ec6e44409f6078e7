#pragma once
// The interpreter must be the minor version the module was built for: the
// runtime version string must start with it and not continue with a digit,
// so that a module for 3.13 refuses 3.130 as well as 3.12.

#include <string_view>

namespace tarvex {

constexpr bool interpreter_version_matches(std::string_view runtime, std::string_view compiled) {
    if (!runtime.starts_with(compiled)) return false;
    if (runtime.size() == compiled.size()) return true;
    const char next = runtime[compiled.size()];
    return next < '0' || next > '9';
}

}  // namespace tarvex
