#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "entropy/ans_decoder.h"
#include "entropy/ans_encoder.h"
#include "test_bytes.h"

namespace tarvex {
namespace {

using testing::hex;

const std::string hello_world = "hello, world";
const char* const hello_world_payload = "08 26 24 10 70 db d3 bb 68 44 d3 09 9b";

TEST(AnsEncoder, PayloadExamples) {
    EXPECT_EQ(AnsEncoder{}.finish(), hex("01 01"));

    {
        AnsEncoder encoder;
        FrequencyModel model({8, 1, 1, 1});
        encoder.put(model, 1);
        EXPECT_EQ(encoder.finish(), hex("01 13"));
        EXPECT_EQ(model.frequency(1), 2) << "put updates the model after the snapshot";
    }
    {
        AnsEncoder encoder;
        FrequencyModel model({8, 1, 1, 1});
        encoder.put(model, 3);
        encoder.put_bits(5, 3);
        EXPECT_EQ(encoder.finish(), hex("01 99"));
    }
    {
        AnsEncoder encoder;
        FrequencyModel model(256);
        for (unsigned char c : hello_world) encoder.put(model, c);
        EXPECT_EQ(encoder.finish(), hex(hello_world_payload));
    }
}

TEST(AnsEncoder, FinalStateTakesOneToEightBytes) {
    // Raw bits of 30 build a state of 1 + 60 bits; two more make it 2^62-ish.
    AnsEncoder encoder;
    encoder.put_bits(0, 30);
    encoder.put_bits(0, 30);
    const auto payload = encoder.finish();  // state 2^60
    EXPECT_EQ(payload, hex("08 10 00 00 00 00 00 00 00"));
}

TEST(AnsEncoder, RejectsOutOfRangeArguments) {
    AnsEncoder encoder;
    FrequencyModel model(4);
    EXPECT_THROW(encoder.put(model, 4), std::invalid_argument);
    EXPECT_THROW(encoder.put(model, -1), std::invalid_argument);
    EXPECT_THROW(encoder.put_bits(0, 0), std::invalid_argument);
    EXPECT_THROW(encoder.put_bits(0, 31), std::invalid_argument);
    EXPECT_THROW(encoder.put_bits(8, 3), std::invalid_argument);
    EXPECT_EQ(encoder.event_count(), 0u);
    EXPECT_EQ(model.total(), 4) << "a rejected symbol must not touch the model";
}

TEST(AnsDecoder, DecodesPayloadExamples) {
    {
        const auto payload = hex("01 13");
        AnsDecoder decoder(payload);
        FrequencyModel model({8, 1, 1, 1});
        EXPECT_EQ(decoder.state(), 19u);
        EXPECT_EQ(decoder.get(model), 1);
        EXPECT_EQ(decoder.state(), 1u);
    }
    {
        const auto payload = hex("01 99");
        AnsDecoder decoder(payload);
        FrequencyModel model({8, 1, 1, 1});
        EXPECT_EQ(decoder.get(model), 3);
        EXPECT_EQ(decoder.state(), 13u);
        EXPECT_EQ(decoder.get_bits(3), 5u);
        EXPECT_EQ(decoder.state(), 1u);
    }
}

TEST(AnsDecoder, HelloWorldTakesItsWordAtTheFifthSymbol) {
    const auto payload = hex(hello_world_payload);
    AnsDecoder decoder(payload);
    FrequencyModel model(256);
    std::string decoded;
    for (std::size_t i = 0; i < hello_world.size(); ++i) {
        decoded.push_back(static_cast<char>(decoder.get(model)));
        // The word is refilled at the start of the fifth call, not the end of the fourth.
        EXPECT_EQ(decoder.position(), i < 4 ? 9u : 13u) << "after call " << i + 1;
    }
    EXPECT_EQ(decoded, hello_world);
    EXPECT_EQ(decoder.state(), 1u);
}

TEST(AnsDecoder, EmptyShortAndTruncatedPayloads) {
    AnsDecoder empty(std::span<const uint8_t>{});
    EXPECT_EQ(empty.state(), 1u);
    EXPECT_EQ(empty.position(), 0u);

    const auto zero = hex("00");
    AnsDecoder zero_state(zero);
    EXPECT_EQ(zero_state.state(), 0u);
    EXPECT_EQ(zero_state.position(), 1u);

    // Claims 8 state bytes but has 2: the missing ones read as zero.
    const auto short_state = hex("08 12 34");
    AnsDecoder truncated(short_state);
    EXPECT_EQ(truncated.state(), 0x1234000000000000u);
    EXPECT_EQ(truncated.position(), 3u);

    // A payload cut in the middle of its word still yields every symbol.
    auto cut = hex(hello_world_payload);
    cut.resize(11);
    AnsDecoder decoder(cut);
    FrequencyModel model(256);
    for (std::size_t i = 0; i < hello_world.size(); ++i) decoder.get(model);
    EXPECT_EQ(decoder.position(), 11u);
}

TEST(AnsDecoder, NextWordPadsWithZeros) {
    const auto payload = hex("00 ab cd");
    AnsDecoder decoder(payload);
    EXPECT_EQ(decoder.next_word(), 0xabcd0000u);
    EXPECT_EQ(decoder.position(), 3u);
    EXPECT_EQ(decoder.next_word(), 0u);
}

TEST(AnsDecoder, FindSymbolGuardsAgainstSlotsPastTheTotal) {
    FrequencyModel model({8, 1, 1, 1});
    EXPECT_EQ(AnsDecoder::find_symbol(model, 10), 3);
    try {
        AnsDecoder::find_symbol(model, 11);
        FAIL() << "expected a runtime error";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "ANS find_symbol: slot out of bounds");
    }
    FrequencyModel single(1);
    EXPECT_THROW(AnsDecoder::find_symbol(single, 1), std::runtime_error);
}

// A symbol whose flush leaves the state just under 2^31 used to make the
// decoder take that word one symbol early. Total 3 does not divide 2^31, and
// a state of exactly floor(2^63 / 3) before the symbol is the worst case.
TEST(AnsCoder, FlushBelowTwoToThe31DoesNotDesynchronise) {
    const uint64_t target = (uint64_t{1} << 63) / 3;  // 0x2AAAAAAAAAAAAAAA
    // Bits taken by finish last-recorded first: from state 1, 61 bits are appended.
    const uint32_t high = static_cast<uint32_t>((target >> 31) & ((1u << 30) - 1));
    const uint32_t middle = static_cast<uint32_t>((target >> 1) & ((1u << 30) - 1));
    const uint32_t low = static_cast<uint32_t>(target & 1);

    FrequencyModel other_model({5, 7, 11});
    FrequencyModel thirds({1, 2});
    AnsEncoder encoder;
    encoder.put(other_model, 2);
    encoder.put(thirds, 0);  // start 0, frequency 1, total 3
    encoder.put_bits(low, 1);
    encoder.put_bits(middle, 30);
    encoder.put_bits(high, 30);
    const auto payload = encoder.finish();

    FrequencyModel other_decoded({5, 7, 11});
    FrequencyModel thirds_decoded({1, 2});
    AnsDecoder decoder(payload);
    EXPECT_EQ(decoder.get(other_decoded), 2);
    EXPECT_EQ(decoder.get(thirds_decoded), 0);
    EXPECT_EQ(decoder.get_bits(1), low);
    EXPECT_EQ(decoder.get_bits(30), middle);
    EXPECT_EQ(decoder.get_bits(30), high);
    EXPECT_EQ(decoder.state(), 1u);
    EXPECT_EQ(decoder.position(), payload.size());
}

// The decoder as it is plainly written, one hardware division per symbol:
// the reference for the one that divides by table.
class PlainDecoder {
public:
    explicit PlainDecoder(std::span<const uint8_t> payload) : data_(payload) {
        if (data_.empty()) return;
        const int state_bytes = data_[0];
        position_ = 1;
        state_ = 0;
        for (int i = 0; i < state_bytes; ++i) state_ = (state_ << 8) | next_byte();
    }
    int get(FrequencyModel& model) {
        const auto total = static_cast<uint64_t>(model.total());
        if (state_ < (uint64_t{1} << 31)) refill_below(((uint64_t{1} << 31) / total) * total);
        const uint64_t quotient = state_ / total;
        const auto slot = static_cast<uint32_t>(state_ % total);
        const int symbol = AnsDecoder::find_symbol(model, slot);
        state_ = quotient * static_cast<uint64_t>(model.frequency(symbol)) + slot -
                 static_cast<uint64_t>(model.cumulative(symbol));
        model.update(symbol);
        return symbol;
    }
    uint32_t get_bits(int bit_count) {
        refill_below(uint64_t{1} << 31);
        const auto value = static_cast<uint32_t>(state_ & ((uint64_t{1} << bit_count) - 1));
        state_ >>= bit_count;
        return value;
    }
    uint64_t state() const { return state_; }
    std::size_t position() const { return position_; }

private:
    uint64_t next_byte() { return position_ < data_.size() ? data_[position_++] : 0; }
    void refill_below(uint64_t bound) {
        while (state_ < bound && position_ < data_.size()) {
            for (int i = 0; i < 4; ++i) state_ = (state_ << 8) | next_byte();
        }
    }
    std::span<const uint8_t> data_;
    std::size_t position_ = 0;
    uint64_t state_ = 1;
};

// Arbitrary bytes, as a damaged stream brings them: any starting state,
// 2^63 and above included, totals inside and beyond the division table and
// a total of 1. Symbol for symbol, state for state, the decoder must agree
// with the plain one.
TEST(AnsDecoder, AgreesWithPlainDivisionOnArbitraryBytes) {
    std::mt19937_64 random(2024);
    const std::vector<std::vector<int32_t>> starting_counts = {
        {8, 1, 1, 1}, {1}, {5}, {1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1},
        std::vector<int32_t>(32, 1), std::vector<int32_t>(256, 1), {40000, 3, 5}, {1 << 30, 7}};
    for (int round = 0; round < 400; ++round) {
        std::vector<uint8_t> payload(static_cast<std::size_t>(random() % 200));
        for (auto& byte : payload) byte = static_cast<uint8_t>(random());
        if (!payload.empty()) payload[0] = static_cast<uint8_t>(random() % 10);  // 0..9 state bytes
        if (round % 4 == 0 && payload.size() > 1) payload[1] |= 0x80;             // a state at or above 2^63

        std::vector<FrequencyModel> fast_models(starting_counts.begin(), starting_counts.end());
        std::vector<FrequencyModel> plain_models(starting_counts.begin(), starting_counts.end());
        AnsDecoder fast(payload);
        PlainDecoder plain(payload);
        for (int step = 0; step < 300; ++step) {
            if (random() % 6 == 0) {
                const int bit_count = 1 + static_cast<int>(random() % 30);
                ASSERT_EQ(fast.get_bits(bit_count), plain.get_bits(bit_count)) << round << "/" << step;
            } else {
                const std::size_t m = random() % starting_counts.size();
                ASSERT_EQ(fast.get(fast_models[m]), plain.get(plain_models[m])) << round << "/" << step;
            }
            ASSERT_EQ(fast.state(), plain.state()) << round << "/" << step;
            ASSERT_EQ(fast.position(), plain.position()) << round << "/" << step;
        }
    }
    // Just below 2^64 a reciprocal of 1000 would round some quotients up.
    for (uint64_t below_top = 0; below_top < 1000; ++below_top) {
        const uint64_t state = ~uint64_t{0} - below_top;
        std::vector<uint8_t> payload{8};
        for (int shift = 56; shift >= 0; shift -= 8) payload.push_back(static_cast<uint8_t>(state >> shift));
        FrequencyModel fast_model({999, 1});
        FrequencyModel plain_model({999, 1});
        AnsDecoder fast(payload);
        PlainDecoder plain(payload);
        ASSERT_EQ(fast.get(fast_model), plain.get(plain_model)) << state;
        ASSERT_EQ(fast.state(), plain.state()) << state;
    }
}

struct Event {
    int model = -1;  // -1: raw bits
    uint32_t value = 0;
    int bit_count = 0;
};

// Many alphabets, skews (including models that start near the rescale
// threshold) and raw-bits events, interleaved at random.
TEST(AnsCoder, RandomisedRoundTrip) {
    std::mt19937_64 random(12345);
    for (int round = 0; round < 300; ++round) {
        std::vector<std::vector<int32_t>> initial;
        const int model_count = 1 + static_cast<int>(random() % 6);
        for (int m = 0; m < model_count; ++m) {
            const int size = 1 + static_cast<int>(random() % 300);
            std::vector<int32_t> counts(static_cast<std::size_t>(size));
            const bool heavy = random() % 4 == 0;
            for (auto& c : counts) c = 1 + static_cast<int32_t>(random() % (heavy ? 200 : 4));
            initial.push_back(counts);
        }
        std::vector<FrequencyModel> encoder_models(initial.begin(), initial.end());
        AnsEncoder encoder;
        std::vector<Event> events;
        const int length = static_cast<int>(random() % 3000);
        for (int i = 0; i < length; ++i) {
            Event event;
            if (random() % 5 == 0) {
                event.bit_count = 1 + static_cast<int>(random() % 30);
                event.value = static_cast<uint32_t>(random()) & ((1u << event.bit_count) - 1);
                encoder.put_bits(event.value, event.bit_count);
            } else {
                event.model = static_cast<int>(random() % model_count);
                auto& model = encoder_models[static_cast<std::size_t>(event.model)];
                // Skewed choice: low symbols far more often than high ones.
                const uint64_t r = random() % static_cast<uint64_t>(model.size());
                event.value = static_cast<uint32_t>(random() % 3 ? r / 4 : r);
                encoder.put(model, static_cast<int>(event.value));
            }
            events.push_back(event);
        }
        const auto payload = encoder.finish();

        std::vector<FrequencyModel> decoder_models(initial.begin(), initial.end());
        AnsDecoder decoder(payload);
        for (std::size_t i = 0; i < events.size(); ++i) {
            const Event& event = events[i];
            const uint32_t decoded =
                event.model < 0
                    ? decoder.get_bits(event.bit_count)
                    : static_cast<uint32_t>(decoder.get(decoder_models[static_cast<std::size_t>(event.model)]));
            ASSERT_EQ(decoded, event.value) << "round " << round << " event " << i;
        }
        EXPECT_EQ(decoder.state(), 1u) << "round " << round;
        EXPECT_EQ(decoder.position(), payload.size()) << "round " << round;
    }
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// A long record without checkpoints comes out whole and in order.
TEST(AnsCoder, RoundTripAcrossManyEventBlocks) {
    FrequencyModel model(256);
    AnsEncoder encoder;
    const std::size_t count = 200'000;
    for (std::size_t i = 0; i < count; ++i) encoder.put(model, static_cast<int>((i * 7919) % 251));
    EXPECT_EQ(encoder.event_count(), count);
    const auto payload = encoder.finish();

    FrequencyModel decoder_model(256);
    AnsDecoder decoder(payload);
    for (std::size_t i = 0; i < count; ++i) {
        ASSERT_EQ(decoder.get(decoder_model), static_cast<int>((i * 7919) % 251)) << i;
    }
    EXPECT_EQ(decoder.state(), 1u);
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// Many models, large symbols, wide raw bits and a model first used half way
// through, in a record far past the first events, must all decode.
TEST(AnsCoder, RoundTripWithManyModelsAndRecordForms) {
    struct Step {
        int model;  // -1: raw bits
        uint32_t value;
        int bit_count;
    };
    std::mt19937 rng(5);
    std::vector<FrequencyModel> encoder_models;
    for (int i = 0; i < 20; ++i) encoder_models.emplace_back(i == 7 ? 5000 : 2 + i * 13);
    std::vector<FrequencyModel> decoder_models = encoder_models;
    std::vector<Step> steps;
    AnsEncoder encoder;
    for (int i = 0; i < 150'000; ++i) {
        // Model 19 is first used half way through.
        const int limit = i < 75'000 ? 19 : 20;
        if (rng() % 4 == 0) {
            const int bit_count = 1 + static_cast<int>(rng() % 30);
            const uint32_t value = static_cast<uint32_t>(rng()) & ((uint32_t{1} << bit_count) - 1);
            encoder.put_bits(value, bit_count);
            steps.push_back({-1, value, bit_count});
        } else {
            const int model = static_cast<int>(rng() % static_cast<unsigned>(limit));
            const auto symbol = static_cast<uint32_t>(rng() % static_cast<unsigned>(encoder_models[model].size()));
            encoder.put(encoder_models[model], static_cast<int>(symbol));
            steps.push_back({model, symbol, 0});
        }
    }
    const auto payload = encoder.finish();
    AnsDecoder decoder(payload);
    for (std::size_t i = 0; i < steps.size(); ++i) {
        const Step& step = steps[i];
        if (step.model < 0) {
            ASSERT_EQ(decoder.get_bits(step.bit_count), step.value) << i;
        } else {
            ASSERT_EQ(decoder.get(decoder_models[step.model]), static_cast<int>(step.value)) << i;
        }
    }
    EXPECT_EQ(decoder.state(), 1u);
}

// Event i of a made-up caller: a symbol of one of three models or raw bits,
// chosen by i alone, so that any stretch can be coded again. Kind 6 is raw
// bits, the others a symbol of model kind % 3.
std::size_t event_kind(std::size_t i) { return (i * 2654435761u) % 7; }

// `change` other than 0 makes the event another symbol of its model, or
// other raw bits of the same count.
void put_event(AnsEncoder& encoder, std::vector<FrequencyModel>& models, std::size_t i, uint32_t change = 0) {
    const std::size_t kind = event_kind(i);
    if (kind == 6) {
        const int bit_count = 1 + static_cast<int>(i % 30);
        const uint32_t mask = (uint32_t{1} << bit_count) - 1;
        encoder.put_bits(((static_cast<uint32_t>(i * 40503u) ^ change) & mask), bit_count);
        return;
    }
    FrequencyModel& model = models[kind % models.size()];
    encoder.put(model, static_cast<int>((i * i + kind + change) % static_cast<std::size_t>(model.size())));
}

std::vector<FrequencyModel> starting_models() { return {FrequencyModel(256), FrequencyModel(3), FrequencyModel(40)}; }

// How finish() has event i coded again.
using PutAgain = std::function<void(AnsEncoder&, std::vector<FrequencyModel>&, std::size_t i)>;

// Codes events [0, count) with checkpoints before the events listed, and
// codes each stretch again from its copy of the models with `put_again`.
std::vector<uint8_t> payload_with_checkpoints(std::size_t count, const std::vector<std::size_t>& before,
                                              const PutAgain& put_again = [](auto& e, auto& m, std::size_t i) { put_event(e, m, i); }) {
    AnsEncoder encoder;
    std::vector<FrequencyModel> models = starting_models();
    std::vector<std::vector<FrequencyModel>> copies;
    std::vector<std::size_t> starts;
    std::size_t next = 0;
    for (std::size_t i = 0; i <= count; ++i) {
        for (; next < before.size() && before[next] == i; ++next) {
            copies.push_back(models);
            starts.push_back(i);
            encoder.checkpoint();
        }
        if (i < count) put_event(encoder, models, i);
    }
    EXPECT_EQ(encoder.checkpoint_count(), before.size());
    std::vector<uint8_t> out = {0xaa};  // appended after what is there
    encoder.finish_into(out, [&](std::size_t k) {
        models = copies[k];
        const std::size_t end = k + 1 < starts.size() ? starts[k + 1] : count;
        for (std::size_t i = starts[k]; i < end; ++i) put_again(encoder, models, i);
    });
    EXPECT_EQ(encoder.event_count(), count);
    return out;
}

// Wherever the checkpoints fall (before the first event, after the last,
// several at one place), the stretches coded again make the same payload
// as the events recorded whole.
TEST(AnsEncoder, CheckpointsLeaveThePayloadUnchanged) {
    constexpr std::size_t count = 150'000;
    AnsEncoder whole;
    std::vector<FrequencyModel> models = starting_models();
    for (std::size_t i = 0; i < count; ++i) put_event(whole, models, i);
    std::vector<uint8_t> expected = {0xaa};
    whole.finish_into(expected);

    const std::vector<std::vector<std::size_t>> checkpoint_sets = {
        {}, {0}, {1}, {count}, {0, 0, 7}, {4096, 70'000, 70'001, 149'999}, {10, 20, 20, 30, count, count}};
    for (const std::vector<std::size_t>& before : checkpoint_sets) {
        EXPECT_EQ(payload_with_checkpoints(count, before), expected) << ::testing::PrintToString(before);
    }
}

// A stretch coded again with other events would encode a payload that
// decodes to something else: finish() refuses it, whether the number of
// events differs or only what they are, in the first stretch coded again
// (the last) or an earlier one.
TEST(AnsEncoder, RefusesAStretchCodedAgainWithOtherEvents) {
    auto first_of_kind_from = [](std::size_t i, bool bits) {
        while ((event_kind(i) == 6) != bits) ++i;
        return i;
    };
    struct Divergence {
        const char* name;
        std::function<PutAgain(std::size_t at)> make;
    };
    const std::vector<Divergence> divergences = {
        {"one event left out", [](std::size_t at) -> PutAgain {
             return [at](auto& e, auto& m, std::size_t i) { if (i != at) put_event(e, m, i); };
         }},
        {"one event twice", [](std::size_t at) -> PutAgain {
             return [at](auto& e, auto& m, std::size_t i) {
                 put_event(e, m, i);
                 if (i == at) put_event(e, m, i);
             };
         }},
        {"another event in its place", [](std::size_t at) -> PutAgain {
             return [at](auto& e, auto& m, std::size_t i) { put_event(e, m, i == at ? at + 1 : i); };
         }},
        {"two events swapped", [](std::size_t at) -> PutAgain {
             return [at](auto& e, auto& m, std::size_t i) { put_event(e, m, i == at ? at + 1 : i == at + 1 ? at : i); };
         }},
        {"another symbol of the same model", [&](std::size_t at) -> PutAgain {
             return [at = first_of_kind_from(at, false)](auto& e, auto& m, std::size_t i) { put_event(e, m, i, i == at); };
         }},
        {"other raw bits", [&](std::size_t at) -> PutAgain {
             return [at = first_of_kind_from(at, true)](auto& e, auto& m, std::size_t i) { put_event(e, m, i, i == at); };
         }},
        {"the models as they started", [](std::size_t at) -> PutAgain {
             return [at](auto& e, auto& m, std::size_t i) {
                 if (i == at) m = starting_models();
                 put_event(e, m, i);
             };
         }},
    };
    for (const Divergence& divergence : divergences) {
        for (std::size_t at : {100, 300, 500, 700}) {  // stretches [100, 500) and [500, 1000)
            EXPECT_THROW(payload_with_checkpoints(1000, {100, 500}, divergence.make(at)), std::logic_error)
                << divergence.name << " at event " << at;
        }
    }
    AnsEncoder encoder;
    encoder.checkpoint();
    EXPECT_THROW(encoder.finish(), std::logic_error) << "nothing to code the stretches again";
}

TEST(AnsEncoder, AsksForACheckpointAfterTheFirstEventsThenEveryStretch) {
    AnsEncoder encoder;
    FrequencyModel model(2);
    std::size_t puts = 0;
    auto put_until_due = [&] {
        std::size_t since = 0;
        for (; !encoder.checkpoint_due(); ++since) encoder.put(model, static_cast<int>(puts++ % 2));
        return since;
    };
    EXPECT_EQ(put_until_due(), AnsEncoder::first_event_limit);
    encoder.checkpoint();
    EXPECT_EQ(put_until_due(), AnsEncoder::default_stretch_events);
    encoder.set_stretch_events(1000);
    EXPECT_TRUE(encoder.checkpoint_due()) << "past the new length already";
    encoder.checkpoint();
    EXPECT_EQ(put_until_due(), 1000u);

    AnsEncoder asks_early(3);
    EXPECT_EQ(asks_early.checkpoint_count(), 0u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(asks_early.checkpoint_due()) << i;
        asks_early.put(model, 0);
    }
    EXPECT_TRUE(asks_early.checkpoint_due());
    EXPECT_TRUE(AnsEncoder(0).checkpoint_due()) << "a checkpoint before the first event";
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// get<n> reads a model whose size the caller knows by its own route: a
// fixed-length search, or every symbol tried at once for the smallest
// alphabets. It must give what get() gives, through updates and rescales,
// and a model of another size must still decode.
template <int symbol_count>
void expect_fixed_size_reads_agree(int model_size, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<int32_t> counts(static_cast<std::size_t>(model_size));
    for (auto& c : counts) c = 1 + static_cast<int32_t>(random() % 40);
    FrequencyModel encoder_model(counts);
    AnsEncoder encoder;
    std::vector<int> symbols;
    for (int i = 0; i < 40000; ++i) {
        const auto r = static_cast<int>(random() % static_cast<uint64_t>(model_size));
        symbols.push_back(random() % 3 ? r / 4 : r);  // mostly low symbols, as in the codec
        encoder.put(encoder_model, symbols.back());
        if (i % 7 == 0) encoder.put_bits(static_cast<uint32_t>(random() % 8), 3);
    }
    const auto payload = encoder.finish();

    FrequencyModel model(counts);
    AnsDecoder decoder(payload);
    for (std::size_t i = 0; i < symbols.size(); ++i) {
        ASSERT_EQ(decoder.get<symbol_count>(model), symbols[i]) << "size " << model_size << " symbol " << i;
        if (i % 7 == 0) decoder.get_bits(3);
    }
    EXPECT_EQ(decoder.state(), 1u);
    EXPECT_EQ(decoder.position(), payload.size());
}

TEST(AnsDecoder, FixedSizeReadsAgreeWithTheGeneralPath) {
    expect_fixed_size_reads_agree<2>(2, 1);
    expect_fixed_size_reads_agree<3>(3, 2);
    expect_fixed_size_reads_agree<4>(4, 3);
    expect_fixed_size_reads_agree<16>(16, 4);
    expect_fixed_size_reads_agree<32>(32, 5);
    expect_fixed_size_reads_agree<4>(7, 6);    // another size: the general path
    expect_fixed_size_reads_agree<32>(256, 7);
    expect_fixed_size_reads_agree<256>(256, 8);  // the byte model: by groups
    expect_fixed_size_reads_agree<100>(100, 9);  // a last group part full
    expect_fixed_size_reads_agree<256>(200, 10);
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// put<n> counts and records a model whose size the caller knows by the
// fixed-length loops of its layout: the payload and the models must come
// out as put() leaves them, through rescales, for small and large
// alphabets, and whether or not the totals are ones the reciprocal table
// covers (starting counts above its largest divisor send finish() the
// slow way for the whole payload). A model of another size than n must
// code just as put() codes it, in every build.
template <int symbol_count>
void expect_fixed_size_puts_agree(int model_size, int32_t largest_start_count, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<int32_t> counts(static_cast<std::size_t>(model_size));
    for (auto& c : counts) c = 1 + static_cast<int32_t>(random() % static_cast<uint64_t>(largest_start_count));
    FrequencyModel general_model(counts);
    FrequencyModel fixed_model(counts);
    FrequencyModel small_model({8, 1, 1, 1});  // interleaved, as the codec's models are
    FrequencyModel small_fixed_model = small_model;
    AnsEncoder general;
    AnsEncoder fixed;
    for (int i = 0; i < 30000; ++i) {
        const auto r = static_cast<int>(random() % static_cast<uint64_t>(model_size));
        const int symbol = random() % 3 ? r / 4 : r;
        general.put(general_model, symbol);
        fixed.put<symbol_count>(fixed_model, symbol);
        if (i % 5 == 0) {
            const int small_symbol = static_cast<int>(random() % 4);
            general.put(small_model, small_symbol);
            fixed.put<4>(small_fixed_model, small_symbol);
        }
        if (i % 7 == 0) {
            const auto bits = static_cast<uint32_t>(random() % 1024);
            general.put_bits(bits, 10);
            fixed.put_bits(bits, 10);
        }
    }
    ASSERT_EQ(fixed.finish(), general.finish())
        << "put<" << symbol_count << "> on " << model_size << " symbols, counts up to " << largest_start_count;
    for (int s = 0; s < model_size; ++s) ASSERT_EQ(fixed_model.frequency(s), general_model.frequency(s)) << s;
}

TEST(AnsEncoder, FixedSizePutsAgreeWithTheGeneralPath) {
    expect_fixed_size_puts_agree<2>(2, 40, 1);
    expect_fixed_size_puts_agree<3>(3, 40, 2);
    expect_fixed_size_puts_agree<16>(16, 40, 3);
    expect_fixed_size_puts_agree<32>(32, 40, 4);
    expect_fixed_size_puts_agree<256>(256, 40, 5);
    expect_fixed_size_puts_agree<4>(4, 100'000, 6);    // totals beyond the table until the rescales
    expect_fixed_size_puts_agree<256>(256, 4'000, 7);
    // Models of other sizes: the general path, symbols past n included.
    expect_fixed_size_puts_agree<16>(256, 40, 8);
    expect_fixed_size_puts_agree<256>(16, 40, 9);
    expect_fixed_size_puts_agree<4>(3, 40, 10);
}

TEST(AnsEncoder, FixedSizePutsRejectWhatPutRejects) {
    AnsEncoder encoder;
    FrequencyModel model(4);
    EXPECT_THROW(encoder.put<4>(model, 4), std::invalid_argument);
    EXPECT_THROW(encoder.put<4>(model, -1), std::invalid_argument);
    EXPECT_THROW(encoder.put<256>(model, 4), std::invalid_argument) << "checked against the model, not n";
    FrequencyModel bytes(256);
    EXPECT_THROW(encoder.put<256>(bytes, 256), std::invalid_argument);
    FrequencyModel too_large({AnsEncoder::max_total, 1});
    EXPECT_THROW(encoder.put<2>(too_large, 0), std::invalid_argument);
    EXPECT_THROW(encoder.put(too_large, 0), std::invalid_argument);
    EXPECT_EQ(encoder.event_count(), 0u);
    EXPECT_EQ(model.total(), 4) << "a rejected symbol must not touch the model";
}

}  // namespace
}  // namespace tarvex
