/*
 * Codes integers two ways: as an adaptive bucket symbol plus raw bits through an AnsEncoder, and
 * as varints in a byte vector.
 */
#include "entropy/integer_coding.h"

#include <stdexcept>

namespace tarvex {

void reject_uint_bucket() { throw std::invalid_argument("encode_uint: value too large for its bucket model"); }

void encode_uint(AnsEncoder& encoder, uint32_t value, FrequencyModel& model) {
    const int bucket = uint_bucket(value);
    if (bucket >= model.size()) reject_uint_bucket();
    encoder.put(model, bucket);
    // Value 13 has bucket 4: the bucket implies the leading 8, and the remaining 5 goes out in 3
    // raw bits.
    if (bucket >= 2) encoder.put_bits(value - (uint32_t{1} << (bucket - 1)), bucket - 1);
}

void append_varint(std::vector<uint8_t>& out, uint64_t value) {
    uint8_t bytes[max_varint_bytes];
    out.insert(out.end(), bytes, write_varint(bytes, value));
}

std::vector<uint8_t> encode_varint(uint64_t value) {
    std::vector<uint8_t> out;
    append_varint(out, value);
    return out;
}

uint64_t decode_varint(std::span<const uint8_t> data, std::size_t& position) {
    uint64_t result = 0;
    int shift = 0;
    while (position < data.size()) {
        const uint8_t byte = data[position++];
        // Groups that would land at bit 64 or beyond are dropped, not an error.
        if (shift < 64) result |= static_cast<uint64_t>(byte & 127) << shift;
        if (byte < 128) break;
        // Stops growing at 70, so a long run of continuation bytes is still consumed without
        // overflowing the shift.
        if (shift < 64) shift += 7;
    }
    return result;
}

}  // namespace tarvex
