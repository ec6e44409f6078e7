#pragma once
// Limits of the stream header, shared by both drivers.

#include <cstdint>

namespace tarvex {

// The decoder reads the token count as a signed 32-bit number and the
// leading length as below 2^31; the compressor must not write more.
inline constexpr uint64_t max_token_count = 0x7fffffff;
inline constexpr uint64_t max_leading_length = 0x7fffffff;

}  // namespace tarvex
