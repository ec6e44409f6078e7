/*
 * Turns spaced hex text into bytes for the tests, two digits at a time; a lone last digit is
 * dropped without an error.
 */
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace tarvex::testing {

// "08 26 24" -> {0x08, 0x26, 0x24}
inline std::vector<uint8_t> hex(const std::string& text) {
    std::vector<uint8_t> bytes;
    for (std::size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') { ++i; continue; }
        bytes.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return bytes;
}

}  // namespace tarvex::testing
