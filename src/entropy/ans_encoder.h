#pragma once
// Deferred rANS encoder with a 64-bit state and 32-bit renormalisation words.
//
// rANS decodes in the reverse order of encoding, so while the text is walked
// the encoder only records each decision; finish() encodes the whole record
// last event first.
//
// The first few thousand decisions are recorded with the model's numbers
// at that moment (eight bytes each), ready to encode: a short text needs no
// more. After that a decision is recorded as the model it used and its
// symbol, in two bytes: a long text records tens of millions of them. Every
// 32,768 or so such records the encoder keeps a copy of each model it has
// seen, and finish() replays each block of records from those copies, last
// block first, to get the numbers back. So every model passed to put() must
// stay alive, and change only through put(), until finish(); a model that
// changed otherwise is refused.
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

#include <algorithm>
#include <cstdint>
#include <vector>

#include "entropy/frequency_model.h"
#include "entropy/reciprocal_table.h"

namespace tarvex {

class AnsEncoder {
public:
    static constexpr int max_bit_count = 30;
    // Totals above this cannot be recorded (no model of the codec comes near).
    static constexpr int32_t max_total = (1 << 21) - 1;

    AnsEncoder() = default;
    // It points into its own blocks: moving keeps them, a copy would not.
    AnsEncoder(const AnsEncoder&) = delete;
    AnsEncoder& operator=(const AnsEncoder&) = delete;
    AnsEncoder(AnsEncoder&&) = default;
    AnsEncoder& operator=(AnsEncoder&&) = default;

    // Records `symbol` of `model`, then updates the model.
    // Inline: every coded symbol passes through here.
    void put(FrequencyModel& model, int symbol) {
        if (symbol < 0 || symbol >= model.size()) reject_symbol();
        if (model.total() > max_total) reject_total();
        const std::size_t index = index_of(model);
        if (compact_) {
            record_symbol(index, static_cast<uint32_t>(symbol));
        } else {
            record_numbers(symbol_event(model, symbol));
        }
        model.update(symbol);
        seen_[index].total = model.total();
        ++event_count_;
    }
    // Room for about `events` events, for a caller that can tell: a short
    // text then records them without regrowing.
    void reserve(std::size_t events) { first_events_.reserve(std::min(events, first_event_limit)); }

    // Records `bit_count` (1..30) raw bits; `value` must be below 2^bit_count.
    void put_bits(uint32_t value, int bit_count);

    // Encodes every recorded event and returns the payload.
    std::vector<uint8_t> finish() const;
    // The same payload appended to `out`, which saves a copy of it.
    void finish_into(std::vector<uint8_t>& out) const;

    std::size_t event_count() const { return event_count_; }

private:
    // Records are runs of 16-bit units. The common one is a single unit:
    // model index << 12 | symbol. A unit with the top four bits set starts
    // a longer record: raw bits (the count, then the value in one or two
    // units) or a symbol too large for the short form (index and symbol in
    // the units that follow).
    static constexpr uint16_t long_record = 0xf000;
    static constexpr uint16_t wide_symbol = 0x0800;  // with long_record; else the low bits are a bit count
    static constexpr std::size_t short_index_limit = 15;
    static constexpr uint32_t short_symbol_limit = 1u << 12;
    static constexpr std::size_t longest_record = 4;
    // Blocks start small, so that a short text allocates little, and double
    // up to the full size.
    static constexpr std::size_t first_block_units = std::size_t{1} << 8;
    static constexpr std::size_t block_units = std::size_t{1} << 15;

    struct SeenModel {
        const FrequencyModel* model;
        int32_t total;  // after the last put(): any other total means it changed behind our back
    };
    // Records, with every seen model as it stood when the first of them was
    // made. The units are allocated whole; `used` counts the filled ones.
    struct Block {
        std::vector<FrequencyModel> models_at_start;
        std::vector<uint16_t> units;
        std::size_t used = 0;
    };

    [[noreturn]] static void reject_symbol();
    [[noreturn]] static void reject_total();
    [[noreturn]] static void reject_changed_model();

    std::size_t index_of(const FrequencyModel& model) {
        // Most puts alternate between a handful of models: a short scan.
        for (std::size_t i = 0; i < seen_.size(); ++i) {
            if (seen_[i].model == &model) {
                if (seen_[i].total != model.total()) reject_changed_model();
                return i;
            }
        }
        return add_model(model);
    }
    std::size_t add_model(const FrequencyModel& model);
    void record_symbol(std::size_t index, uint32_t symbol) {
        if (index < short_index_limit && symbol < short_symbol_limit) {
            *take_units(1) = static_cast<uint16_t>(index << 12 | symbol);
        } else {
            record_wide_symbol(index, symbol);
        }
    }
    void record_wide_symbol(std::size_t index, uint32_t symbol);
    // `count` units to fill in the current block, which starts a new one
    // when it has no room left.
    uint16_t* take_units(std::size_t count) {
        if (static_cast<std::size_t>(units_end_ - next_unit_) < count) start_block();
        uint16_t* const units = next_unit_;
        next_unit_ += count;
        return units;
    }
    void start_block();
    std::size_t units_used(const Block& block) const {
        return &block == &blocks_.back() ? static_cast<std::size_t>(next_unit_ - block.units.data()) : block.used;
    }
    // The numbers of one event, as finish() needs them: symbol events keep
    // start, frequency and total in 21 bits each; bits events keep the value
    // in the low 30 bits and the bit count above it. The top bit tells them apart.
    using Event = uint64_t;
    static constexpr int field_bits = 21;
    static constexpr uint64_t field_mask = (uint64_t{1} << field_bits) - 1;
    static constexpr uint64_t bits_flag = uint64_t{1} << 63;

    static Event symbol_event(const FrequencyModel& model, int symbol) {
        return static_cast<uint64_t>(model.cumulative(symbol)) |
               static_cast<uint64_t>(model.frequency(symbol)) << field_bits |
               static_cast<uint64_t>(model.total()) << (2 * field_bits);
    }
    static Event bits_event(uint32_t value, int bit_count) {
        return bits_flag | static_cast<uint64_t>(bit_count) << 32 | value;
    }
    // Records one of the first events, ready to encode.
    void record_numbers(Event event) {
        first_events_.push_back(event);
        if (first_events_.size() == first_event_limit) compact_ = true;
    }
    static void replay_block(const Block& block, std::size_t used, uint64_t& state, std::vector<Event>& events,
                             std::vector<uint8_t>& out, const ReciprocalTable& reciprocals);
    static void encode_event(Event event, uint64_t& state, std::vector<uint8_t>& out,
                             const ReciprocalTable& reciprocals);

    static constexpr std::size_t first_event_limit = 4096;

    std::vector<SeenModel> seen_;
    std::vector<Event> first_events_;
    bool compact_ = false;  // past the first events: records from here on
    std::vector<Block> blocks_;
    uint16_t* next_unit_ = nullptr;  // in the last block
    uint16_t* units_end_ = nullptr;
    std::size_t event_count_ = 0;
};

}  // namespace tarvex
