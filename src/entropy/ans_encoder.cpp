#include "entropy/ans_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace tarvex {

namespace {

// floor(2^31 / M) for every total a model reaches after its first update,
// so that finish() divides once per symbol instead of twice.
constexpr uint64_t tabulated_totals = 16384;

const std::vector<uint32_t>& word_bound_table() {
    static const std::vector<uint32_t> table = [] {
        std::vector<uint32_t> bounds(tabulated_totals);
        for (uint64_t total = 1; total < tabulated_totals; ++total) {
            bounds[total] = static_cast<uint32_t>((uint64_t{1} << 31) / total);
        }
        return bounds;
    }();
    return table;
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

void AnsEncoder::put_bits(uint32_t value, int bit_count) {
    if (bit_count < 1 || bit_count > max_bit_count) {
        throw std::invalid_argument("AnsEncoder::put_bits: bit count outside 1..30");
    }
    if (value >> bit_count != 0) {
        throw std::invalid_argument("AnsEncoder::put_bits: value does not fit its bit count");
    }
    record(bits_flag | (static_cast<uint64_t>(bit_count) << 32) | value);
}

void AnsEncoder::start_block() {
    if (!blocks_.empty()) recorded_before_last_block_ += blocks_.back().size();
    blocks_.emplace_back().reserve(block_events);
}

const std::vector<AnsEncoder::Event>& AnsEncoder::last_block() const {
    static const std::vector<Event> none;
    return blocks_.empty() ? none : blocks_.back();
}

// One rANS step of finish(), for the event taken last-recorded first.
void AnsEncoder::encode_event(Event event, uint64_t& state, std::vector<uint8_t>& out) {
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
    const uint64_t bound = total < tabulated_totals ? word_bound_table()[total] : (uint64_t{1} << 31) / total;
    const uint64_t limit = bound * frequency << 32;
    while (state >= limit) emit_word(out, state);
    state = (state / frequency) * total + (state % frequency) + start;
}

std::vector<uint8_t> AnsEncoder::finish() const {
    std::vector<uint8_t> out;
    out.reserve(event_count() / 2 + 16);
    uint64_t state = 1;
    for (auto block = blocks_.rbegin(); block != blocks_.rend(); ++block) {
        for (auto event = block->rbegin(); event != block->rend(); ++event) encode_event(*event, state, out);
    }

    int state_bytes = 1;
    while (state_bytes < 8 && (state >> (8 * state_bytes)) != 0) ++state_bytes;
    for (int i = 0; i < state_bytes; ++i) out.push_back(static_cast<uint8_t>(state >> (8 * i)));
    out.push_back(static_cast<uint8_t>(state_bytes));
    std::reverse(out.begin(), out.end());
    return out;
}

}  // namespace tarvex
