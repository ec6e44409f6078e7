#include "entropy/ans_encoder.h"

#include <algorithm>
#include <stdexcept>

namespace tarvex {

namespace {

// floor(2^31 / M): a word goes out while the state is at least 2^32 times
// this times f. `covered`: the table is known to cover M.
template <bool covered>
uint64_t word_bound(uint64_t total, const ReciprocalTable& reciprocals) {
    constexpr uint64_t word_base = uint64_t{1} << 31;
    if (covered || ReciprocalTable::covers(total)) {
        return reciprocals.divide(word_base, static_cast<uint32_t>(total)).quotient;
    }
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

void AnsEncoder::put_other_size(FrequencyModel& model, int symbol) { put(model, symbol); }

void AnsEncoder::note_total_beyond_table(int32_t total) {
    if (total > max_total) throw std::invalid_argument("AnsEncoder::put: model total too large to record");
    table_covers_every_total_ = false;
}

void AnsEncoder::put_bits(uint32_t value, int bit_count) {
    if (bit_count < 1 || bit_count > max_bit_count) {
        throw std::invalid_argument("AnsEncoder::put_bits: bit count outside 1..30");
    }
    if (value >> bit_count != 0) {
        throw std::invalid_argument("AnsEncoder::put_bits: value does not fit its bit count");
    }
    fold_into_stretch_hash(bits_event(value, bit_count));
    if (recording_) recorded_.push_back(bits_event(value, bit_count));
    ++event_count_;
}

void AnsEncoder::reset(std::size_t first_events) {
    // After a checkpoint the larger storage may be first_events_'s.
    if (recorded_.capacity() < first_events_.capacity()) recorded_.swap(first_events_);
    recorded_.clear();
    first_events_.clear();
    recording_ = true;
    stretch_starts_.clear();
    stretch_hash_ = 0;
    stretch_hashes_.clear();
    first_events_limit_ = first_events;
    stretch_events_ = default_stretch_events;
    event_count_ = 0;
    table_covers_every_total_ = true;
}

std::size_t AnsEncoder::held_bytes() const {
    return (recorded_.capacity() + first_events_.capacity()) * sizeof(Event) +
           stretch_starts_.capacity() * sizeof(std::size_t) + stretch_hashes_.capacity() * sizeof(uint64_t);
}

void AnsEncoder::checkpoint() {
    if (stretch_starts_.empty()) {
        // recorded_ takes first_events_'s storage, empty or kept from an
        // earlier text, and records nothing until finish_into().
        first_events_.swap(recorded_);
        recorded_.clear();
    }
    if (!stretch_starts_.empty()) stretch_hashes_.push_back(stretch_hash_);
    stretch_hash_ = 0;
    recording_ = false;
    stretch_starts_.push_back(event_count_);
}

std::size_t AnsEncoder::stretch_size(std::size_t k) const {
    const std::size_t end = k + 1 < stretch_starts_.size() ? stretch_starts_[k + 1] : event_count_;
    return end - stretch_starts_[k];
}

void AnsEncoder::check_recoded(std::size_t k, uint64_t first_hash) const {
    if (recorded_.size() != stretch_size(k) || stretch_hash_ != first_hash) {
        throw std::logic_error("AnsEncoder::finish_into: a stretch was coded again with other events");
    }
}

AnsEncoder::Payload::Payload(std::vector<uint8_t>& out, std::size_t event_count)
    : out_(out), start_(out.size()), reciprocals_(shared_reciprocal_table()) {
    out.reserve(start_ + event_count / 2 + 16);
}

// One rANS step, for the events taken last-recorded first.
template <bool table_covers_every_total>
void AnsEncoder::Payload::encode(Event event, uint64_t& state, std::vector<uint8_t>& out,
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
    const uint64_t limit = word_bound<table_covers_every_total>(total, reciprocals) * frequency << 32;
    while (state >= limit) emit_word(out, state);
    // The state is now below 2^63, as the table needs; a frequency is at
    // most its total, so a table that covers the total covers it too unless it is 1.
    if (frequency == 1) {
        state = state * total + start;
    } else if (table_covers_every_total || ReciprocalTable::covers(frequency)) {
        const QuotientAndRemainder split = reciprocals.divide(state, static_cast<uint32_t>(frequency));
        state = split.quotient * total + split.remainder + start;
    } else {
        state = (state / frequency) * total + (state % frequency) + start;
    }
}

void AnsEncoder::Payload::encode_backwards(const std::vector<Event>& events, bool table_covers_every_total) {
    if (table_covers_every_total) {
        encode_all_backwards<true>(events);
    } else {
        encode_all_backwards<false>(events);
    }
}

template <bool table_covers_every_total>
void AnsEncoder::Payload::encode_all_backwards(const std::vector<Event>& events) {
    // A local state: the payload's bytes could otherwise alias it.
    uint64_t state = state_;
    for (auto event = events.rbegin(); event != events.rend(); ++event) {
        encode<table_covers_every_total>(*event, state, out_, reciprocals_);
    }
    state_ = state;
}

void AnsEncoder::Payload::close() {
    int state_bytes = 1;
    while (state_bytes < PayloadLayout::max_state_bytes && (state_ >> (8 * state_bytes)) != 0) ++state_bytes;
    for (int i = 0; i < state_bytes; ++i) out_.push_back(static_cast<uint8_t>(state_ >> (8 * i)));
    out_.push_back(static_cast<uint8_t>(state_bytes));
    std::reverse(out_.begin() + static_cast<std::ptrdiff_t>(start_), out_.end());
}

std::vector<uint8_t> AnsEncoder::finish() const {
    std::vector<uint8_t> out;
    finish_into(out);
    return out;
}

void AnsEncoder::finish_into(std::vector<uint8_t>& out) const {
    if (!stretch_starts_.empty()) {
        throw std::logic_error("AnsEncoder::finish_into: checkpoints need a way to code their stretches again");
    }
    Payload payload(out, event_count_);
    payload.encode_backwards(recorded_, table_covers_every_total_);
    payload.close();
}

}  // namespace tarvex
