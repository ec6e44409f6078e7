#pragma once
// The router state: counts of transitions between experts, row = expert of
// the previous word, column = expert of the next. The codec predicts each
// word's expert from it (see expert_router.h).

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

namespace tarvex {

using RouterState = std::vector<std::vector<int32_t>>;

// The built-in table as bracketed text: 32 rows of 32 counts,
// "[[16, 1, 9, ...], [4, 1, ...], ...]".
extern const std::string_view embedded_router_state;

// Reads every bracketed row of numbers in `text`. The grammar is loose:
// anything but brackets, digits and a minus before a digit is skipped.
// Throws std::out_of_range("stoi argument out of range") for a number
// outside the 32-bit signed range.
RouterState parse_router_state(std::string_view text);

// The table in the layout of the built-in text: "[[a, b], [c, d]]", counts
// in decimal. parse_router_state reads it back unchanged.
std::string format_router_state(const RouterState& table);

// Parses the router-state file at `path`, or the built-in text (with a
// warning on `log`) when the file cannot be opened. A file whose table is
// not 32 x 32 is rejected with std::length_error: the codec indexes every
// row and column of all 32 experts.
RouterState load_router_state(const std::string& path, std::ostream& log = std::cerr);

}  // namespace tarvex
