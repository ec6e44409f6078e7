/*
 * Checks the integer codec on two levels: varints as plain bytes, then numbers split into a
 * bucket, coded with a FrequencyModel, and the raw bits below its leading one, both kept by an
 * AnsEncoder until finish. Expected bytes are written out, so a change of format shows even where
 * encoder and decoder still agree. The decoder gets a new model with the encoder's starting counts
 * and gives the numbers back in the order they were encoded.
 */
#include <gtest/gtest.h>

#include <limits>

#include "entropy/integer_coding.h"
#include "test_bytes.h"

namespace tarvex {
namespace {

using testing::hex;

// Sixteen symbols, so the largest bucket is 15 and the largest number 2^15 - 1 = 32767; the counts
// add up to 383.
const std::vector<int32_t> slot_frequencies = {1, 1, 2, 4, 8, 16, 32, 64, 128, 64, 32, 16, 8, 4, 2, 1};

TEST(Varint, EncodesExamples) {
    // Groups of seven bits, lowest first, the high bit set while more follow: 300 = 2 * 128 + 44
    // gives 0x80 | 44 = ac, then 02.
    const std::pair<uint64_t, const char*> cases[] = {
        {0, "00"},
        {127, "7f"},
        {128, "80 01"},
        {300, "ac 02"},
        {uint64_t{1} << 32, "80 80 80 80 10"},
        {std::numeric_limits<uint64_t>::max(), "ff ff ff ff ff ff ff ff ff 01"},
    };
    for (auto [value, bytes] : cases) {
        EXPECT_EQ(encode_varint(value), hex(bytes)) << value;
        const auto encoded = hex(bytes);
        std::size_t position = 0;
        EXPECT_EQ(decode_varint(encoded, position), value);
        EXPECT_EQ(position, encoded.size());
    }
}

TEST(Varint, DecodesShortAndOverlongInput) {
    struct Case {
        const char* bytes;
        uint64_t value;
        std::size_t position;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"80", 0, 1},
        {"81", 1, 1},
        {"ff ff", 0x3fff, 2},                               // cut off: the groups read so far
        {"80 80 80 80 80 80 80 80 80 80 80 01", 0, 12},     // groups past bit 63 drop out
    };
    for (const Case& c : cases) {
        const auto data = hex(c.bytes);
        std::size_t position = 0;
        EXPECT_EQ(decode_varint(data, position), c.value) << c.bytes;
        EXPECT_EQ(position, c.position) << c.bytes;
    }
    // Reading starts where the last varint ended; at the end it yields 0.
    const auto two = hex("05 ac 02");
    std::size_t position = 0;
    EXPECT_EQ(decode_varint(two, position), 5u);
    EXPECT_EQ(decode_varint(two, position), 300u);
    EXPECT_EQ(decode_varint(two, position), 0u);
    EXPECT_EQ(position, 3u);
}

TEST(UintCoding, PayloadExamples) {
    {
        AnsEncoder encoder;
        FrequencyModel model(32);
        encode_uint(encoder, 5, model);
        EXPECT_EQ(encoder.event_count(), 2u) << "bucket 3 and two raw bits";
        // State 1 takes the raw bits 01 and becomes 5, then bucket 3 of 32 equal ones makes it 5 *
        // 32 + 3 = 163 = a3; the 01 in front counts the state's bytes.
        const auto payload = encoder.finish();
        EXPECT_EQ(payload, hex("01 a3"));
        FrequencyModel decoder_model(32);
        AnsDecoder decoder(payload);
        EXPECT_EQ(decode_uint(decoder, decoder_model), 5u);
        EXPECT_EQ(decoder.state(), 1u);
    }
    {
        AnsEncoder encoder;
        FrequencyModel model(slot_frequencies);
        encode_uint(encoder, 32767, model);
        // Bucket 15 has count 1 and starts at 382: 32767 * 383 + 382 = 0xbf7fff, where 32767 is
        // state 1 followed by fourteen one bits.
        EXPECT_EQ(encoder.finish(), hex("03 bf 7f ff"));
    }
    for (uint32_t small : {0u, 1u}) {
        AnsEncoder encoder;
        FrequencyModel model(32);
        encode_uint(encoder, small, model);
        EXPECT_EQ(encoder.event_count(), 1u) << "no bits event for " << small;
    }
}

TEST(UintCoding, RoundTripsBucketBoundaries) {
    std::vector<uint32_t> values;
    // Both ends of bucket b + 1; at b = 30 that is bucket 31, the last of a 32-symbol model, which
    // ends at 2^31 - 1.
    for (int b = 0; b < 31; ++b) {
        values.push_back(uint32_t{1} << b);
        values.push_back((uint32_t{1} << (b + 1)) - 1);
    }
    values.push_back(0);
    AnsEncoder encoder;
    FrequencyModel model(32);
    for (uint32_t v : values) encode_uint(encoder, v, model);
    const auto payload = encoder.finish();
    AnsEncoder fixed_encoder;
    FrequencyModel fixed_model(32);
    for (uint32_t v : values) encode_uint<32>(fixed_encoder, v, fixed_model);
    EXPECT_EQ(fixed_encoder.finish(), payload) << "a model of a size known when compiling";
    FrequencyModel decoder_model(32);
    AnsDecoder decoder(payload);
    for (uint32_t v : values) EXPECT_EQ(decode_uint(decoder, decoder_model), v);
}

TEST(UintCoding, RejectsValuesTheModelCannotCarry) {
    AnsEncoder encoder;
    FrequencyModel model(slot_frequencies);
    EXPECT_THROW(encode_uint(encoder, 32768, model), std::invalid_argument);
    FrequencyModel wide(32);
    EXPECT_THROW(encode_uint(encoder, 0x80000000u, wide), std::invalid_argument);
    EXPECT_THROW(encode_uint<16>(encoder, 32768, model), std::invalid_argument);
    EXPECT_THROW(encode_uint<32>(encoder, 0x80000000u, wide), std::invalid_argument);
    // 32768 needs bucket 16 and 2^31 bucket 32, each one past its model; the refusal must come
    // before an event is recorded.
    EXPECT_EQ(encoder.event_count(), 0u);
}

}  // namespace
}  // namespace tarvex
