#pragma once
// Integers inside the payload: the bit length of the value as a symbol of a
// bucket model (so the model learns the usual magnitude), then the bits below
// the leading one as raw bits. A model of n symbols carries 0..2^(n-1)-1.
//
// Integers in the stream header: unsigned LEB128 varints, least significant
// 7-bit group first.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "entropy/ans_decoder.h"
#include "entropy/ans_encoder.h"
#include "entropy/frequency_model.h"

namespace tarvex {

// Bit length of the value: 0 for 0, 1 for 1, 2 for 2..3, and so on.
inline int uint_bucket(uint32_t value) { return std::bit_width(value); }

// Throws std::invalid_argument if the value's bucket is not a symbol of the model.
void encode_uint(AnsEncoder& encoder, uint32_t value, FrequencyModel& model);
[[noreturn]] void reject_uint_bucket();
// The same for a model the caller knows to have `symbol_count` symbols
// (AnsEncoder::put<n>). Inline: the encoder codes an integer for nearly
// every token.
template <int symbol_count>
inline void encode_uint(AnsEncoder& encoder, uint32_t value, FrequencyModel& model) {
    const int bucket = uint_bucket(value);
    if (bucket >= symbol_count) reject_uint_bucket();
    encoder.put<symbol_count>(model, bucket);
    if (bucket >= 2) encoder.put_bits(value - (uint32_t{1} << (bucket - 1)), bucket - 1);
}
// Inlined into every call site: the decoder reads an integer for nearly
// every token, and a call cost a sixth of the time of a read.
// `symbol_count`: the model's size where the caller knows it (AnsDecoder::get).
template <int symbol_count = AnsDecoder::any_size>
[[gnu::always_inline]] inline uint32_t decode_uint(AnsDecoder& decoder, FrequencyModel& model) {
    const int bucket = decoder.get<symbol_count>(model);
    if (bucket < 2) return static_cast<uint32_t>(bucket);
    const int extra_bits = bucket - 1;
    return (uint32_t{1} << extra_bits) + decoder.get_bits(extra_bits);
}

// Longest varint: ten groups of seven bits cover 64.
inline constexpr std::size_t max_varint_bytes = 10;
// Writes the varint at `out`, which has room for max_varint_bytes, and
// returns the end of what it wrote.
inline uint8_t* write_varint(uint8_t* out, uint64_t value) {
    while (value >= 128) {
        *out++ = static_cast<uint8_t>((value & 127) | 128);
        value >>= 7;
    }
    *out++ = static_cast<uint8_t>(value);
    return out;
}
std::vector<uint8_t> encode_varint(uint64_t value);
void append_varint(std::vector<uint8_t>& out, uint64_t value);
// Reads one varint at `position` and moves `position` past it. Never fails:
// at the end of the data it returns 0, and a varint cut off by the end
// yields the groups read so far.
uint64_t decode_varint(std::span<const uint8_t> data, std::size_t& position);

}  // namespace tarvex
