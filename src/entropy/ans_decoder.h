#pragma once
// Decoder for the payload written by AnsEncoder::finish().
//
// Running out of payload is not an error: missing bytes read as zero, so a
// truncated or damaged payload decodes to wrong symbols rather than failing.
// The decoder reads the caller's bytes in place; they must outlive it.

#include <cstddef>
#include <cstdint>
#include <span>

#include "entropy/frequency_model.h"

namespace tarvex {

class AnsDecoder {
public:
    explicit AnsDecoder(std::span<const uint8_t> payload);

    // Decodes the next symbol of `model` and updates the model.
    int get(FrequencyModel& model);
    // Takes `bit_count` (0..30) raw bits, as recorded by AnsEncoder::put_bits.
    uint32_t get_bits(int bit_count);

    // The symbol that owns `slot`; throws std::runtime_error
    // "ANS find_symbol: slot out of bounds" if the model's sums are broken.
    static int find_symbol(const FrequencyModel& model, uint32_t slot);

    // Four bytes as a big-endian number; bytes past the end read as zero.
    uint32_t next_word();

    uint64_t state() const { return state_; }
    std::size_t position() const { return position_; }

private:
    // Takes words back while the state is below `bound` and bytes remain.
    void refill_below(uint64_t bound);

    std::span<const uint8_t> data_;
    std::size_t position_ = 0;
    uint64_t state_ = 1;
};

}  // namespace tarvex
