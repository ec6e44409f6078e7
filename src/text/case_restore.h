#pragma once
// The decoder's side of case classes, writing straight into the output:
// appends restore_case(entry, case_class_value) to `out` without building
// the word as a string of its own first.

#include <string>
#include <string_view>

namespace tarvex {

void append_restored_case(std::string& out, std::string_view entry, int case_class_value);

}  // namespace tarvex
