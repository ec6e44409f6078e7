#pragma once
// The input of the targets that need a number beside their bytes (a
// max_length, the length of a model file): the number in the first two bytes,
// little-endian, and the bytes after them. The seed writer builds its seeds
// for those targets with the same two functions.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::fuzz {

struct PrefixedInput {
    uint16_t number = 0;
    std::span<const uint8_t> rest;
};

// An input shorter than the prefix is a number from the bytes it has and
// no rest, so that every input means something.
inline PrefixedInput split_prefixed(std::span<const uint8_t> data) {
    const std::size_t prefix = data.size() < 2 ? data.size() : 2;
    uint16_t number = 0;
    for (std::size_t i = 0; i < prefix; ++i) number = static_cast<uint16_t>(number | (data[i] << (8 * i)));
    return {number, data.subspan(prefix)};
}

inline std::vector<uint8_t> prefixed(uint16_t number, std::span<const uint8_t> rest) {
    std::vector<uint8_t> input{static_cast<uint8_t>(number & 0xff), static_cast<uint8_t>(number >> 8)};
    input.insert(input.end(), rest.begin(), rest.end());
    return input;
}

}  // namespace tarvex::fuzz
