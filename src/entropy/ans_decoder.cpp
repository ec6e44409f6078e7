#include "entropy/ans_decoder.h"

#include <stdexcept>

namespace tarvex {

AnsDecoder::AnsDecoder(std::span<const uint8_t> payload) : data_(payload) {
    if (data_.empty()) return;  // state 1: the encoder's starting state
    const int state_bytes = data_[0];
    position_ = 1;
    state_ = 0;
    for (int i = 0; i < state_bytes; ++i) {
        uint64_t byte = 0;
        if (position_ < data_.size()) byte = data_[position_++];
        state_ = (state_ << 8) | byte;
    }
}

uint32_t AnsDecoder::next_word() {
    uint32_t word = 0;
    for (int i = 0; i < 4; ++i) {
        uint32_t byte = 0;
        if (position_ < data_.size()) byte = data_[position_++];
        word = (word << 8) | byte;
    }
    return word;
}

void AnsDecoder::refill_below(uint64_t bound) {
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

int AnsDecoder::get(FrequencyModel& model) {
    const uint64_t total = static_cast<uint64_t>(model.total());
    // The encoder leaves a state of at least floor(2^31 / M) * M after any
    // symbol that emitted a word; below that, the word is still to be read.
    // That bound never exceeds 2^31, so most calls skip the division.
    if (state_ < (uint64_t{1} << 31)) refill_below(((uint64_t{1} << 31) / total) * total);
    const uint64_t quotient = state_ / total;
    const uint32_t slot = static_cast<uint32_t>(state_ % total);
    const int symbol = find_symbol(model, slot);
    state_ = quotient * static_cast<uint64_t>(model.frequency(symbol)) + slot -
             static_cast<uint64_t>(model.cumulative(symbol));
    model.update(symbol);
    return symbol;
}

uint32_t AnsDecoder::get_bits(int bit_count) {
    refill_below(uint64_t{1} << 31);
    const uint32_t value = static_cast<uint32_t>(state_ & ((uint64_t{1} << bit_count) - 1));
    state_ >>= bit_count;
    return value;
}

}  // namespace tarvex
