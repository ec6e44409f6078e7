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
#include "entropy/payload_layout.h"
#include "entropy/reciprocal_table.h"

namespace tarvex {

class AnsDecoder {
public:
    explicit AnsDecoder(std::span<const uint8_t> payload);

    // Decodes the next symbol of `model` and updates the model. Inline: the
    // decoder calls it for every symbol; the rare cases are out of line.
    int get(FrequencyModel& model) {
        if (model.has_large_alphabet()) {
            return read(model, [&](QuotientAndRemainder split) __attribute__((always_inline)) {
                return set_state_before(model.take_large_symbol(split.remainder), split);
            });
        }
        return read(model, [&](QuotientAndRemainder split) __attribute__((always_inline)) {
            // The sums of a model rise strictly to its total, so the search's
            // symbol owns the slot and needs no second look.
            return advance(model, model.symbol_below_total(split.remainder), split);
        });
    }

    // A template argument for "the model's size is not known in advance".
    static constexpr int any_size = 0;

    // get() for a model of `symbol_count` symbols, which the decoder knows
    // for every model it reads. Inlined into each call site, with the
    // search and update of a fixed length: every site's branches then
    // follow its own model. A model of another size takes the general path.
    template <int symbol_count>
    [[gnu::always_inline]] int get(FrequencyModel& model) {
        if constexpr (symbol_count == any_size) {
            return get(model);
        } else {
            if (model.size() != symbol_count) return get(model);
            return read(model, [&](QuotientAndRemainder split) __attribute__((always_inline)) {
                if constexpr (symbol_count <= every_symbol_tried) {
                    const int symbol = set_state_by_trying_every_symbol<symbol_count>(model, split);
                    model.update_fixed<symbol_count>(symbol);
                    return symbol;
                } else if constexpr (!FrequencyModel::is_small_alphabet(symbol_count)) {
                    return set_state_before(model.take_large_symbol_fixed<symbol_count>(split.remainder), split);
                } else {
                    return set_state_before(model.take_symbol_fixed<symbol_count>(split.remainder), split);
                }
            });
        }
    }

    // Takes `bit_count` (0..30) raw bits, as recorded by AnsEncoder::put_bits.
    uint32_t get_bits(int bit_count) {
        if (state_ < word_threshold) refill_below(word_threshold);
        const uint32_t value = static_cast<uint32_t>(state_ & ((uint64_t{1} << bit_count) - 1));
        state_ >>= bit_count;
        return value;
    }

    // The symbol that owns `slot`; throws std::runtime_error
    // "ANS find_symbol: slot out of bounds" if the model's sums are broken.
    static int find_symbol(const FrequencyModel& model, uint32_t slot);

    // Four bytes as a big-endian number; bytes past the end read as zero.
    uint32_t next_word();

    uint64_t state() const { return state_; }
    std::size_t position() const { return position_; }

private:
    // The encoder leaves a state of at least floor(2^31 / M) * M after any
    // symbol of a model with total M that emitted a word; below that, the
    // word is still to be read. That bound never exceeds 2^31, so most calls
    // skip working it out.
    static constexpr uint64_t word_threshold = uint64_t{1} << 31;

    // floor(2^31 / total) * total, for a total the table covers.
    uint64_t word_bound(uint32_t total) const {
        return word_threshold - reciprocals_->divide(word_threshold, total).remainder;
    }
    // Takes words back while the state is below `bound` and bytes remain.
    void refill_below(uint64_t bound);

    // What every read does before it looks at the model's sums: refill,
    // then split the state by the model's total with the reciprocal table;
    // `decode` finds the symbol from the split, sets the state before it
    // and updates the model. Totals and states the table does not cover go
    // the hardware division's way.
    template <typename Decode>
    [[gnu::always_inline]] int read(FrequencyModel& model, Decode decode) {
        const uint64_t total = static_cast<uint64_t>(model.total());
        if (!ReciprocalTable::covers(total)) return get_by_hardware_division(model);
        // One test for both rare cases: a state below the word threshold
        // (a word may be due) and one of 2^63 or more, which only a damaged
        // payload leaves and the table does not divide exactly. Read as
        // signed, the second kind is negative, so it is below the threshold too.
        static_assert(ReciprocalTable::dividend_limit == uint64_t{1} << 63);
        if (static_cast<int64_t>(state_) <= int64_t{INT32_MAX}) [[unlikely]] {
            // Once the payload is used up (the last symbols of every text)
            // there is no word to wait for, nor a bound to work out.
            if (state_ < word_threshold && position_ < data_.size()) {
                refill_below(word_bound(static_cast<uint32_t>(total)));
            }
            if (state_ >= ReciprocalTable::dividend_limit) return decode_by_hardware_division(model);
        }
        return decode(reciprocals_->divide(state_, static_cast<uint32_t>(total)));
    }

    // The state before `symbol`, from the quotient and slot of the state after it.
    void set_state_before(const FrequencyModel& model, int symbol, QuotientAndRemainder split) {
        state_ = split.quotient * static_cast<uint64_t>(model.frequency(symbol)) + split.remainder -
                 static_cast<uint64_t>(model.cumulative(symbol));
    }
    // The same for a symbol the model has counted already, with the
    // cumulative and count it had before.
    int set_state_before(FrequencyModel::TakenSymbol taken, QuotientAndRemainder split) {
        state_ = split.quotient * static_cast<uint64_t>(taken.frequency) + split.remainder -
                 static_cast<uint64_t>(taken.cumulative);
        return taken.symbol;
    }
    // Up to this alphabet size get<n> works out the state before every
    // symbol while it is still finding the one that owns the slot.
    static constexpr int every_symbol_tried = 4;

    // For the kind, case and separator of nearly every word: the state
    // waits for its symbol, and finding the symbol first and then reading
    // its count and sum makes a long chain of steps that each wait for the
    // last. The candidates' states are worked out side by side instead, and
    // the slot's comparisons only choose among them.
    template <int symbol_count>
    [[gnu::always_inline]] int set_state_by_trying_every_symbol(const FrequencyModel& model, QuotientAndRemainder split) {
        static_assert(FrequencyModel::is_small_alphabet(symbol_count));
        uint64_t symbol = 0;
        uint64_t state = split.quotient * static_cast<uint64_t>(model.small_frequency(0)) + split.remainder;
#pragma GCC unroll 4
        for (int candidate = 1; candidate < symbol_count; ++candidate) {
            const uint64_t cumulative = static_cast<uint64_t>(model.small_cumulative(candidate));
            const uint64_t state_before = split.quotient * static_cast<uint64_t>(model.small_frequency(candidate)) +
                                          split.remainder - cumulative;
            // The sums rise with the symbol, so the last that starts at or
            // below the slot owns it.
            take_if_at_most(cumulative, split.remainder, state, state_before, symbol, static_cast<uint64_t>(candidate));
        }
        state_ = state;
        return static_cast<int>(symbol);
    }
    // Sets `state` and `symbol` to the candidate's when `start` <= `slot`,
    // without a branch: the compiler would turn a plain choice into a jump,
    // and which symbol comes next is just what cannot be predicted. On
    // x86-64 two conditional moves after one compare; elsewhere by masks,
    // which take three times the instructions. The scalar build (x86-64
    // without __SSE2__) takes the masks, so that they stay tested.
    [[gnu::always_inline]] static void take_if_at_most(uint64_t start, uint64_t slot, uint64_t& state,
                                                       uint64_t candidate_state, uint64_t& symbol, uint64_t candidate) {
#if defined(__x86_64__) && defined(__SSE2__)
        asm("cmpq %[slot], %[start]\n\t"
            "cmovbeq %[candidate_state], %[state]\n\t"
            "cmovbeq %[candidate], %[symbol]"
            : [state] "+r"(state), [symbol] "+r"(symbol)
            : [slot] "r"(slot), [start] "r"(start), [candidate_state] "r"(candidate_state), [candidate] "r"(candidate)
            : "cc");
#else
        const uint64_t owns = uint64_t{0} - static_cast<uint64_t>(start <= slot);
        state = (state & ~owns) | (candidate_state & owns);
        symbol ^= (candidate ^ symbol) & owns;
#endif
    }

    int advance(FrequencyModel& model, int symbol, QuotientAndRemainder split) {
        set_state_before(model, symbol, split);
        model.update(symbol);
        return symbol;
    }
    // Totals beyond the table (hand-built models) and states of 2^63 and more.
    int get_by_hardware_division(FrequencyModel& model);
    int decode_by_hardware_division(FrequencyModel& model);

    std::span<const uint8_t> data_;
    std::size_t position_ = 0;
    uint64_t state_ = PayloadLayout::starting_state;
    const ReciprocalTable* reciprocals_;
};

}  // namespace tarvex
