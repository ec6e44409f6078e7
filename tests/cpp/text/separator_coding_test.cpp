/*
 * Checks the coding of separators, the whitespace between words, as entropy-coded symbols. A
 * separator is one kind symbol, and the explicit kind adds a length bucket, raw bits for larger
 * buckets, and the bytes. Tests encode a list through one set of models, finish the payload, then
 * decode it in the same order with a new set, so both sides start from equal state. One reader
 * spells the format out by hand, while the round trip uses the library's decoder.
 */
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "entropy/integer_coding.h"
#include "text/separator_coding.h"

namespace tarvex {
namespace {

// The three models as every compress call creates them.
struct SeparatorModels {
    // Kind 0 is a single space, 1 the empty separator, 2 an explicit one spelled out in bytes.
    FrequencyModel separator{std::vector<int32_t>{8, 2, 1}};
    FrequencyModel length{std::vector<int32_t>{1, 2, 4, 8, 16, 32, 64, 32, 16, 8, 4, 2, 1, 1, 1, 1}};
    FrequencyModel byte{256};

    // With the codec's sizes of the three models, as the compressor records them.
    void encode(AnsEncoder& encoder, std::string_view text) {
        // The template arguments must equal the symbol counts of the three models above: 3 kinds,
        // 16 length buckets, 256 byte values.
        encode_separator<3, 16, 256>(encoder, text, separator, length, byte);
    }
};

std::vector<uint8_t> encode_all(const std::vector<std::string>& separators) {
    SeparatorModels m;
    AnsEncoder encoder;
    for (const auto& s : separators) m.encode(encoder, s);
    return encoder.finish();
}

// Reads one separator back symbol by symbol: kind, then length bucket and
// raw bits, then bytes. Returns them flattened so the test states the code.
std::vector<uint32_t> read_symbols(AnsDecoder& decoder, SeparatorModels& m) {
    std::vector<uint32_t> symbols{static_cast<uint32_t>(decoder.get(m.separator))};
    // Kinds 0 and 1 are complete here; reading on would consume symbols of the next separator.
    if (symbols[0] != 2) return symbols;
    const int bucket = decoder.get(m.length);
    symbols.push_back(static_cast<uint32_t>(bucket));
    uint32_t length = static_cast<uint32_t>(bucket);
    if (bucket >= 2) {
        const uint32_t bits = decoder.get_bits(bucket - 1);
        symbols.push_back(bits);
        // Buckets 0 and 1 are the length itself; bucket b from 2 up covers 2^(b-1) to 2^b - 1. For
        // "\n\n\t", bucket 2 with raw bit 1 gives 2 + 1 = 3 bytes.
        length = (1u << (bucket - 1)) + bits;
    }
    for (uint32_t i = 0; i < length; ++i) symbols.push_back(static_cast<uint32_t>(decoder.get(m.byte)));
    return symbols;
}

TEST(SeparatorCoding, CodesTheExamplesWithTheseSymbols) {
    struct Case {
        std::string separator;
        std::vector<uint32_t> symbols;  // kind [, bucket [, raw bits], bytes...]
    };
    const std::vector<Case> cases = {
        {" ", {0}},
        {"", {1}},
        {"\n", {2, 1, 0x0A}},
        {"  ", {2, 2, 0, 0x20, 0x20}},
        {"\r\n", {2, 2, 0, 0x0D, 0x0A}},
        {"\n\n\t", {2, 2, 1, 0x0A, 0x0A, 0x09}},
        {"\t", {2, 1, 0x09}},
    };
    std::vector<std::string> separators;
    for (const auto& c : cases) separators.push_back(c.separator);
    const auto payload = encode_all(separators);

    AnsDecoder decoder(payload);
    SeparatorModels m;
    for (const auto& c : cases) EXPECT_EQ(read_symbols(decoder, m), c.symbols);
}

TEST(SeparatorCoding, RoundTripsUpToTheLongestExplicitSeparator) {
    const std::string longest(max_token_bytes, '\n');
    const std::vector<std::string> separators = {"", " ", "\t", longest, " \n", "", "\v\f\r", "     "};
    const auto payload = encode_all(separators);

    AnsDecoder decoder(payload);
    SeparatorModels m;
    std::string out;
    for (const auto& s : separators) {
        out.clear();
        decode_separator(decoder, m.separator, m.length, m.byte, out);
        EXPECT_EQ(out, s);
    }
    // decode_separator appends rather than replaces.
    AnsDecoder again(payload);
    // The models used above have already followed a whole payload, so a second decode from the
    // start needs new ones.
    SeparatorModels fresh;
    std::string appended(1, 'x');
    decode_separator(again, fresh.separator, fresh.length, fresh.byte, appended);
    // The first two separators are "" and " ", so the first call adds nothing and the second adds
    // the space.
    decode_separator(again, fresh.separator, fresh.length, fresh.byte, appended);
    EXPECT_EQ(appended, "x ");
}

TEST(SeparatorCoding, SeparatorOf32767BytesTakesBucket15And14RawBits) {
    SeparatorModels m;
    AnsEncoder encoder;
    m.encode(encoder, std::string(32767, ' '));
    const auto payload = encoder.finish();
    AnsDecoder decoder(payload);
    SeparatorModels r;
    const auto symbols = read_symbols(decoder, r);
    ASSERT_GE(symbols.size(), 3u);
    EXPECT_EQ(symbols[1], 15u);
    // 32767 = 2^14 + (2^14 - 1), so all 14 raw bits are set, the top of the last bucket.
    EXPECT_EQ(symbols[2], (1u << 14) - 1);
}

TEST(SeparatorCoding, RefusesAnOverlongSeparatorBeforeRecordingAnything) {
    SeparatorModels m;
    AnsEncoder encoder;
    EXPECT_THROW(m.encode(encoder, std::string(32768, ' ')), std::length_error);
    // Not even the kind symbol may be recorded before the throw, or the stream would hold a
    // separator without its length.
    EXPECT_EQ(encoder.event_count(), 0u);
}

}  // namespace
}  // namespace tarvex
