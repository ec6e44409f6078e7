#pragma once
// Limits of the stream header, shared by both drivers, and the limit a
// caller that bounds nothing puts on a decoded text.

#include <cstddef>
#include <cstdint>

namespace tarvex {

// The decoder reads the token count as a signed 32-bit number and the
// leading length as below 2^31; the compressor must not write more.
inline constexpr uint64_t max_token_count = 0x7fffffff;
inline constexpr uint64_t max_leading_length = 0x7fffffff;

// The `max_length` of a decoding whose text may be of any length: the one
// spelling of "no limit" wherever a decoded length is bounded.
inline constexpr std::size_t unlimited_length = SIZE_MAX;

}  // namespace tarvex
