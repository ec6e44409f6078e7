#pragma once
// Deferred rANS encoder with a 64-bit state and 32-bit renormalisation words.
//
// rANS decodes in the reverse order of encoding, so while the text is walked
// the encoder only records each decision, with the model's numbers at that
// moment (eight bytes each); finish() encodes the whole record last event
// first.
//
// A long text makes tens of millions of decisions, too many to keep. A
// caller that can code its input again from a point on may instead mark
// checkpoints: from the first one on, put() only updates the model and
// records nothing. finish() then calls the caller back once per checkpoint,
// last first, to code again, with its models as they stood at that
// checkpoint, what it coded up to the next one; the encoder records those
// events and encodes them, then goes on to the stretch before. The caller
// keeps what it needs to code a stretch again (its models, its place, the
// choices it made); that costs far less than the decisions themselves.
// A stretch coded again must make the very same decisions: the encoder
// folds every event's symbol, model size and total (or raw bits) into a
// hash of its stretch both times, and refuses a stretch whose hash or
// number of events differs rather than write a payload that decodes wrong.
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
#include <bit>
#include <cstdint>
#include <vector>

#include "entropy/frequency_model.h"
#include "entropy/payload_layout.h"
#include "entropy/reciprocal_table.h"

namespace tarvex {

class AnsEncoder {
public:
    static constexpr int max_bit_count = 30;
    // Totals above this cannot be recorded (no model of the codec comes near).
    static constexpr int32_t max_total = (1 << 21) - 1;
    // Events recorded before checkpoint_due() asks for the first checkpoint,
    // unless the caller says otherwise: a short text is recorded whole and
    // never coded twice.
    static constexpr std::size_t first_event_limit = 4096;
    // Events between checkpoints unless the caller says otherwise.
    static constexpr std::size_t default_stretch_events = std::size_t{1} << 16;

    // `first_events`: the events recorded before checkpoint_due() first
    // asks for a checkpoint. Tests make it tiny so that short texts code
    // stretches again; the payload does not depend on it.
    explicit AnsEncoder(std::size_t first_events = first_event_limit) : first_events_limit_(first_events) {}

    // Starts again as a new encoder with `first_events`, keeping the
    // storage of the events recorded so far: a caller that codes many short
    // texts then records each without allocating.
    void reset(std::size_t first_events = first_event_limit);
    // Storage held, in bytes.
    std::size_t held_bytes() const;

    // Records `symbol` of `model` (before the first checkpoint, and while
    // finish() has a stretch coded again), then updates the model. Inline:
    // every coded symbol passes through here.
    void put(FrequencyModel& model, int symbol) {
        if (symbol < 0 || symbol >= model.size()) reject_symbol();
        const int32_t total = model.total();
        if (!ReciprocalTable::covers(static_cast<uint64_t>(total))) note_total_beyond_table(total);
        fold_into_stretch_hash(symbol_key(symbol, total, model.size()));
        if (recording_) recorded_.push_back(symbol_event(model.cumulative(symbol), model.frequency(symbol), total));
        model.update(symbol);
        ++event_count_;
    }

    // put() for a model the caller expects to have `symbol_count` symbols,
    // as the decoder expects of its models (AnsDecoder::get<n>): the sums
    // are read and counted by the fixed-length loops of the alphabet's
    // layout, with no test for which layout it is. A model of another size
    // takes put() instead, as get<n> takes get(), so that a caller's
    // mistake costs speed, never a payload that codes other symbols. The
    // test is one compare, always predicted. The symbol is checked against
    // the model's size either way.
    template <int symbol_count>
    [[gnu::always_inline]] void put(FrequencyModel& model, int symbol) {
        static_assert(symbol_count >= 2, "a model of one symbol has a total the table does not cover");
        if (model.size() != symbol_count) [[unlikely]] return put_other_size(model, symbol);
        if (static_cast<unsigned>(symbol) >= static_cast<unsigned>(symbol_count)) reject_symbol();
        // Every count is at least 1, so the total is at least 2 and the table
        // covers it unless it is above the table's largest divisor.
        const int32_t total = model.total();
        if (total > static_cast<int32_t>(ReciprocalTable::largest_divisor)) note_total_beyond_table(total);
        fold_into_stretch_hash(symbol_key(symbol, total, symbol_count));
        if constexpr (FrequencyModel::is_small_alphabet(symbol_count)) {
            if (recording_) {
                recorded_.push_back(symbol_event(model.small_cumulative(symbol), model.small_frequency(symbol), total));
            }
            model.update_fixed<symbol_count>(symbol);
        } else {
            if (recording_) {
                recorded_.push_back(symbol_event(model.large_cumulative(symbol), model.large_frequency(symbol), total));
            }
            model.update_large(symbol);
        }
        ++event_count_;
    }
    // Room for about `events` events, for a caller that can tell: a short
    // text then records them without regrowing.
    void reserve(std::size_t events) { recorded_.reserve(std::min(events, first_events_limit_)); }

    // Records `bit_count` (1..30) raw bits; `value` must be below 2^bit_count.
    void put_bits(uint32_t value, int bit_count);

    // True once a caller that codes in steps and can code them again should
    // mark a checkpoint before its next step: after the first events, and
    // after each further stretch of events. Never needed: without
    // checkpoints every event is recorded.
    bool checkpoint_due() const {
        const std::size_t since = event_count_ - (stretch_starts_.empty() ? 0 : stretch_starts_.back());
        return since >= (stretch_starts_.empty() ? first_events_limit_ : stretch_events_);
    }
    // Events between checkpoints after the first (at least 1): each
    // checkpoint costs the caller a copy of its state, and finish() holds
    // one stretch's events (eight bytes each) at a time.
    void set_stretch_events(std::size_t events) { stretch_events_ = std::max<std::size_t>(events, 1); }
    // From here on, until the next checkpoint, put() and put_bits() only
    // count and hash: finish() will ask for these events again.
    void checkpoint();
    std::size_t checkpoint_count() const { return stretch_starts_.size(); }

    // Encodes every event and returns the payload. Only without checkpoints.
    std::vector<uint8_t> finish() const;
    // The same payload appended to `out`, which saves a copy of it.
    void finish_into(std::vector<uint8_t>& out) const;
    // The payload with checkpoints: recode(k) is called for each checkpoint
    // k, last first, and must make the same put() and put_bits() calls as
    // between checkpoint k and the next one (or the end), with the models
    // as they were at checkpoint k. Throws std::logic_error if a stretch
    // comes back with other events: another number of them, or a hash of
    // their symbols, model sizes, totals and raw bits unlike the first time.
    template <class Recode>
    void finish_into(std::vector<uint8_t>& out, Recode&& recode);

    std::size_t event_count() const { return event_count_; }

private:
    // The numbers of one event, as finish() needs them: symbol events keep
    // start, frequency and total in 21 bits each; bits events keep the value
    // in the low 30 bits and the bit count above it. The top bit tells them apart.
    using Event = uint64_t;
    static constexpr int field_bits = 21;
    static constexpr uint64_t field_mask = (uint64_t{1} << field_bits) - 1;
    static constexpr uint64_t bits_flag = uint64_t{1} << 63;

    // The rANS state and the payload as finish() builds it, from the last
    // event to the first.
    class Payload {
    public:
        Payload(std::vector<uint8_t>& out, std::size_t event_count);
        // Encodes the events, last first. `table_covers_every_total`: no
        // symbol event has a total of 1 or above the reciprocal table's
        // divisors, so neither the total nor the frequency (at most the
        // total) needs the test for the hardware division.
        void encode_backwards(const std::vector<Event>& events, bool table_covers_every_total);
        // Writes the final state and puts the payload in reading order.
        void close();

    private:
        template <bool table_covers_every_total>
        void encode_all_backwards(const std::vector<Event>& events);
        template <bool table_covers_every_total>
        static void encode(Event event, uint64_t& state, std::vector<uint8_t>& out,
                           const ReciprocalTable& reciprocals);

        std::vector<uint8_t>& out_;
        std::size_t start_;
        uint64_t state_ = PayloadLayout::starting_state;
        const ReciprocalTable& reciprocals_;
    };

    [[noreturn]] static void reject_symbol();
    // put() out of line, for put<n> given a model of another size: kept
    // apart, so that no call site carries a second copy of put().
    [[gnu::cold, gnu::noinline]] void put_other_size(FrequencyModel& model, int symbol);
    // For a total of 1 or above the reciprocal table's divisors: throws if it
    // is too large to record, and otherwise sends finish() the slow way.
    void note_total_beyond_table(int32_t total);

    static Event symbol_event(int32_t cumulative, int32_t frequency, int32_t total) {
        return static_cast<uint64_t>(cumulative) | static_cast<uint64_t>(frequency) << field_bits |
               static_cast<uint64_t>(total) << (2 * field_bits);
    }
    static Event bits_event(uint32_t value, int bit_count) {
        return bits_flag | static_cast<uint64_t>(bit_count) << 32 | value;
    }
    // What the stretch hash takes of a symbol event: the symbol, the total
    // and the model's size, all at hand in put() without reading the sums,
    // where the event itself would need two more loads for every symbol
    // coded past the first checkpoint. The total tells apart a model that
    // started a stretch in another state; the size, a symbol of another model.
    static uint64_t symbol_key(int symbol, int32_t total, int symbol_count) {
        return static_cast<uint64_t>(static_cast<uint32_t>(symbol)) ^ static_cast<uint64_t>(total) << 32 ^
               static_cast<uint64_t>(symbol_count) << 53;
    }
    // One multiply and a rotation: each step is a bijection of the hash for
    // a given key, so two runs of a stretch whose keys differ at a single
    // event always end with different hashes; the rotation carries the key's high
    // bits down, where a multiply alone would only ever carry them up.
    void fold_into_stretch_hash(uint64_t key) {
        constexpr uint64_t odd_multiplier = 0x9e3779b97f4a7c15;
        stretch_hash_ = std::rotl((stretch_hash_ ^ key) * odd_multiplier, 27);
    }
    // Events of checkpoint k's stretch, as counted when it was first coded.
    std::size_t stretch_size(std::size_t k) const;
    // Throws unless the stretch just coded again matches its first coding.
    void check_recoded(std::size_t k, uint64_t first_hash) const;

    // What put() records while recording_: the events so far until the
    // first checkpoint, then one stretch at a time while finish() recodes.
    std::vector<Event> recorded_;
    bool recording_ = true;
    std::vector<Event> first_events_;  // before the first checkpoint, once there is one
    std::vector<std::size_t> stretch_starts_;  // event count at each checkpoint
    // Of the events since the last checkpoint (or the start), and of each
    // stretch but the last as first coded.
    uint64_t stretch_hash_ = 0;
    std::vector<uint64_t> stretch_hashes_;
    std::size_t first_events_limit_;
    std::size_t stretch_events_ = default_stretch_events;
    std::size_t event_count_ = 0;
    // Cleared only by note_total_beyond_table(), which every put() calls for
    // a total the reciprocal table does not cover, so that it holds while
    // every symbol event recorded since the start (or reset()) has a total
    // in 2..ReciprocalTable::largest_divisor: finish() then encodes without
    // testing each event's total and frequency.
    bool table_covers_every_total_ = true;
};

template <class Recode>
void AnsEncoder::finish_into(std::vector<uint8_t>& out, Recode&& recode) {
    const std::size_t forward_count = event_count_;
    Payload payload(out, forward_count);
    if (!stretch_starts_.empty()) {
        stretch_hashes_.push_back(stretch_hash_);  // the last stretch's
        for (std::size_t k = stretch_starts_.size(); k-- > 0;) {
            recorded_.clear();
            recorded_.reserve(stretch_size(k));
            recording_ = true;
            stretch_hash_ = 0;
            recode(k);
            recording_ = false;
            event_count_ = forward_count;  // the stretches' ends are counted in it
            check_recoded(k, stretch_hashes_[k]);
            payload.encode_backwards(recorded_, table_covers_every_total_);
        }
        recorded_.clear();
    }
    payload.encode_backwards(stretch_starts_.empty() ? recorded_ : first_events_, table_covers_every_total_);
    payload.close();
}

}  // namespace tarvex
