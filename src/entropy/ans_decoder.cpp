/*
 * Rebuilds the ANS state from the head of the payload, then tops it up with four-byte words as
 * decoded symbols shrink it. The division paths here serve the totals and states that the header's
 * inline reads hand over, on the same state and read position.
 */
#include "entropy/ans_decoder.h"

#include <bit>
#include <cstring>
#include <stdexcept>

namespace tarvex {

AnsDecoder::AnsDecoder(std::span<const uint8_t> payload)
    : data_(payload), reciprocals_(&shared_reciprocal_table()) {
    if (data_.empty()) return;  // state 1: the encoder's starting state
    const int state_bytes = data_[0];
    position_ = 1;
    state_ = 0;
    // Most significant byte first: a payload starting 2, 1, 5 gives state 261.
    for (int i = 0; i < state_bytes; ++i) {
        uint64_t byte = 0;
        if (position_ < data_.size()) byte = data_[position_++];
        state_ = (state_ << 8) | byte;
    }
}

uint32_t AnsDecoder::next_word() {
    // position_ never passes the end, so the subtraction cannot wrap.
    if (data_.size() - position_ >= 4) {  // all but the last few words: one load
        uint32_t word = 0;
        std::memcpy(&word, data_.data() + position_, sizeof(word));
        position_ += 4;
        if constexpr (std::endian::native == std::endian::little) word = __builtin_bswap32(word);
        return word;
    }
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = 0;
        if (position_ < data_.size()) byte = data_[position_++];
        word = (word << 8) | byte;
    }
    return word;
}

void AnsDecoder::refill_below(uint64_t bound) {
    // Bounds are at most 2^31, so the shift loses nothing, and one word lifts any nonzero state
    // past them; only state 0 can loop again.
    while (state_ < bound && position_ < data_.size()) {
        state_ = (state_ << 32) | next_word();
    }
}

int AnsDecoder::find_symbol(const FrequencyModel& model, uint32_t slot) {
    const int symbol = model.size() == 1 ? 0 : model.symbol_at(slot);
    if (static_cast<int64_t>(slot) < model.cumulative(symbol) ||
        static_cast<int64_t>(slot) >= model.cumulative(symbol + 1)) {
        throw std::runtime_error("ANS find_symbol: slot out of bounds");
    }
    return symbol;
}

int AnsDecoder::get_by_hardware_division(FrequencyModel& model) {
    const uint64_t total = static_cast<uint64_t>(model.total());
    // For a total of 3 the bound is 2147483646, so state 2147483647 takes no word.
    if (state_ < word_threshold) refill_below((word_threshold / total) * total);
    return decode_by_hardware_division(model);
}

// Callers refill first; this only splits the state and advances.
int AnsDecoder::decode_by_hardware_division(FrequencyModel& model) {
    const uint64_t total = static_cast<uint64_t>(model.total());
    const QuotientAndRemainder split{state_ / total, static_cast<uint32_t>(state_ % total)};
    return advance(model, find_symbol(model, split.remainder), split);
}

}  // namespace tarvex
