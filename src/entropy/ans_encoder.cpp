#include "entropy/ans_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace tarvex {

namespace {

// floor(2^31 / M): a word goes out while the state is at least 2^32 times
// this times f.
uint64_t word_bound(uint64_t total, const ReciprocalTable& reciprocals) {
    constexpr uint64_t word_base = uint64_t{1} << 31;
    if (ReciprocalTable::covers(total)) return reciprocals.divide(word_base, static_cast<uint32_t>(total)).quotient;
    return word_base / total;
}

void emit_word(std::vector<uint8_t>& out, uint64_t& state) {
    // Bytes go out least significant first; the whole output is reversed at
    // the end, which leaves every word most significant byte first.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(state >> (8 * i)));
    state >>= 32;
}

}  // namespace

void AnsEncoder::reject_symbol() {
    throw std::invalid_argument("AnsEncoder::put: symbol outside the model's alphabet");
}

void AnsEncoder::reject_total() {
    throw std::invalid_argument("AnsEncoder::put: model total too large to record");
}

void AnsEncoder::reject_changed_model() {
    throw std::logic_error("AnsEncoder::put: model changed outside the encoder");
}

std::size_t AnsEncoder::add_model(const FrequencyModel& model) {
    if (seen_.size() > UINT16_MAX) throw std::length_error("AnsEncoder::put: too many models");
    seen_.push_back({&model, model.total()});
    // Nothing recorded so far used it, so as it stands now is how it stood
    // when the current block began. (Before the first block, start_block()
    // takes the copies.)
    if (!blocks_.empty()) blocks_.back().models_at_start.push_back(model);
    return seen_.size() - 1;
}

void AnsEncoder::start_block() {
    std::size_t size = first_block_units;
    if (!blocks_.empty()) {
        Block& last = blocks_.back();
        last.used = static_cast<std::size_t>(next_unit_ - last.units.data());
        size = std::min(2 * last.units.size(), block_units);
    }
    Block& block = blocks_.emplace_back();
    block.models_at_start.reserve(seen_.size());
    for (const SeenModel& seen : seen_) block.models_at_start.push_back(*seen.model);
    block.units.resize(size);
    next_unit_ = block.units.data();
    units_end_ = next_unit_ + size;
}

void AnsEncoder::record_wide_symbol(std::size_t index, uint32_t symbol) {
    uint16_t* const units = take_units(longest_record);
    units[0] = long_record | wide_symbol;
    units[1] = static_cast<uint16_t>(index);
    units[2] = static_cast<uint16_t>(symbol);
    units[3] = static_cast<uint16_t>(symbol >> 16);
}

void AnsEncoder::put_bits(uint32_t value, int bit_count) {
    if (bit_count < 1 || bit_count > max_bit_count) {
        throw std::invalid_argument("AnsEncoder::put_bits: bit count outside 1..30");
    }
    if (value >> bit_count != 0) {
        throw std::invalid_argument("AnsEncoder::put_bits: value does not fit its bit count");
    }
    ++event_count_;
    if (!compact_) {
        record_numbers(bits_event(value, bit_count));
        return;
    }
    const bool two_value_units = bit_count > 16;
    uint16_t* const units = take_units(two_value_units ? 3 : 2);
    units[0] = static_cast<uint16_t>(long_record | bit_count);
    units[1] = static_cast<uint16_t>(value);
    if (two_value_units) units[2] = static_cast<uint16_t>(value >> 16);
}

// One rANS step of finish(), for the event taken last-recorded first.
void AnsEncoder::encode_event(Event event, uint64_t& state, std::vector<uint8_t>& out,
                              const ReciprocalTable& reciprocals) {
    if (event & bits_flag) {
        const int k = static_cast<int>((event >> 32) & 0x1f);
        const uint64_t value = event & 0xffffffffu;
        const uint64_t limit = uint64_t{1} << (63 - k);
        while (state >= limit) emit_word(out, state);
        state = (state << k) | value;
        return;
    }
    const uint64_t start = event & field_mask;
    const uint64_t frequency = (event >> field_bits) & field_mask;
    const uint64_t total = (event >> (2 * field_bits)) & field_mask;
    const uint64_t limit = word_bound(total, reciprocals) * frequency << 32;
    while (state >= limit) emit_word(out, state);
    // The state is now below 2^63, as the table needs.
    if (frequency == 1) {
        state = state * total + start;
    } else if (ReciprocalTable::covers(frequency)) {
        const QuotientAndRemainder split = reciprocals.divide(state, static_cast<uint32_t>(frequency));
        state = split.quotient * total + split.remainder + start;
    } else {
        state = (state / frequency) * total + (state % frequency) + start;
    }
}

// Turns the block's records back into the models' numbers, replaying the
// updates from the copies taken at its start, then encodes them backwards.
void AnsEncoder::replay_block(const Block& block, std::size_t used, uint64_t& state, std::vector<Event>& events,
                              std::vector<uint8_t>& out, const ReciprocalTable& reciprocals) {
    std::vector<FrequencyModel> models = block.models_at_start;
    const uint16_t* const units = block.units.data();
    events.resize(used);  // a record takes at least one unit
    Event* next = events.data();
    for (std::size_t i = 0; i < used;) {
        const uint16_t unit = units[i++];
        std::size_t index = unit >> 12;
        uint32_t symbol = unit & (short_symbol_limit - 1);
        if (index == short_index_limit) {
            if (!(unit & wide_symbol)) {
                const int bit_count = unit & 0x1f;
                uint64_t value = units[i++];
                if (bit_count > 16) value |= static_cast<uint64_t>(units[i++]) << 16;
                *next++ = bits_event(static_cast<uint32_t>(value), bit_count);
                continue;
            }
            index = units[i];
            symbol = units[i + 1] | static_cast<uint32_t>(units[i + 2]) << 16;
            i += 3;
        }
        FrequencyModel& model = models[index];
        const auto s = static_cast<int>(symbol);
        *next++ = symbol_event(model, s);
        model.update(s);
    }
    while (next != events.data()) encode_event(*--next, state, out, reciprocals);
}

std::vector<uint8_t> AnsEncoder::finish() const {
    std::vector<uint8_t> out;
    finish_into(out);
    return out;
}

void AnsEncoder::finish_into(std::vector<uint8_t>& out) const {
    const std::size_t payload_start = out.size();
    out.reserve(payload_start + event_count() / 2 + 16);
    uint64_t state = 1;
    std::vector<Event> events;
    const ReciprocalTable& reciprocals = shared_reciprocal_table();
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
        replay_block(*block, units_used(*block), state, events, out, reciprocals);
    }
    for (auto event = first_events_.rbegin(); event != first_events_.rend(); ++event) {
        encode_event(*event, state, out, reciprocals);
    }

    int state_bytes = 1;
    while (state_bytes < 8 && (state >> (8 * state_bytes)) != 0) ++state_bytes;
    for (int i = 0; i < state_bytes; ++i) out.push_back(static_cast<uint8_t>(state >> (8 * i)));
    out.push_back(static_cast<uint8_t>(state_bytes));
    std::reverse(out.begin() + static_cast<std::ptrdiff_t>(payload_start), out.end());
}

}  // namespace tarvex
