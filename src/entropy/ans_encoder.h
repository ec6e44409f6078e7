#pragma once
// Deferred rANS encoder with a 64-bit state and 32-bit renormalisation words.
//
// rANS decodes in the reverse order of encoding, so while the text is walked
// the encoder only records each decision together with a snapshot of its
// model's numbers; finish() encodes the whole record last event first.
//
// Payload, front to back: one byte n (1..8), the final state in n bytes most
// significant first, then the renormalisation words, the last emitted first,
// each most significant byte first.
//
// Invariants of finish(), for a symbol of frequency f, start c and total M:
//   * a word is emitted while state >= 2^32 * floor(2^31 / M) * f, so the
//     coded state floor(x / f) * M + x mod f + c stays below 2^63, and once a
//     word has been emitted it lies in [floor(2^31 / M) * M, 2^63);
//   * for k raw bits a word is emitted while state >= 2^(63 - k).
// The decoder refills exactly when its state is below those lower bounds, so
// it takes every word back at the very event that emitted it.

#include <cstdint>
#include <vector>

#include "entropy/frequency_model.h"

namespace tarvex {

class AnsEncoder {
public:
    static constexpr int max_bit_count = 30;

    // Records `symbol` with the model's current numbers, then updates the model.
    // Inline: every coded symbol passes through here.
    void put(FrequencyModel& model, int symbol) {
        if (symbol < 0 || symbol >= model.size()) reject_symbol();
        const uint64_t total = static_cast<uint64_t>(model.total());
        if (total > field_mask) reject_total();
        const uint64_t start = static_cast<uint64_t>(model.cumulative(symbol));
        const uint64_t frequency = static_cast<uint64_t>(model.frequency(symbol));
        record(start | (frequency << field_bits) | (total << (2 * field_bits)));
        model.update(symbol);
    }
    // Records `bit_count` (1..30) raw bits; `value` must be below 2^bit_count.
    void put_bits(uint32_t value, int bit_count);

    // Encodes every recorded event and returns the payload.
    std::vector<uint8_t> finish() const;

    std::size_t event_count() const { return recorded_before_last_block_ + last_block().size(); }

private:
    // One recorded decision packed into 64 bits. Symbol events keep start,
    // frequency and total in 21 bits each; bits events keep the value in the
    // low 30 bits and the bit count above it. The top bit tells them apart.
    using Event = uint64_t;
    static constexpr int field_bits = 21;
    static constexpr uint64_t field_mask = (uint64_t{1} << field_bits) - 1;
    static constexpr uint64_t bits_flag = uint64_t{1} << 63;

    [[noreturn]] static void reject_symbol();
    [[noreturn]] static void reject_total();

    // Events live in fixed-size blocks rather than one growing vector: a
    // long text records tens of millions of them, and a doubling vector
    // would copy them all and briefly hold one and a half times as many.
    static constexpr std::size_t block_events = std::size_t{1} << 16;

    void record(Event event) {
        if (blocks_.empty() || blocks_.back().size() == block_events) start_block();
        blocks_.back().push_back(event);
    }
    void start_block();
    const std::vector<Event>& last_block() const;
    static void encode_event(Event event, uint64_t& state, std::vector<uint8_t>& out);

    std::vector<std::vector<Event>> blocks_;
    std::size_t recorded_before_last_block_ = 0;
};

}  // namespace tarvex
