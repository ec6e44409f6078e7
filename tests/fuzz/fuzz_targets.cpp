#include "fuzz_targets.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec_tables.h"
#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "entropy/integer_coding.h"
#include "model/model.h"
#include "prefixed_input.h"
#include "router/router_state.h"

namespace tarvex::fuzz {
namespace {

// The module's tables, built once per process by the module's own call, so
// that the targets run the paths the module runs (the router in its
// per-call form, the segmentation tables, and the shortcut that routes
// repeated words by their ids), and the same tables with every shortcut
// off, the plain paths those stand in for. The console lines of the
// loaders are dropped; they would swamp the fuzzer's log.
struct Tables {
    std::ostream quiet{nullptr};
    Model module = Model::builtin_from_loaders(quiet);
    CodecTables plain{module.vocabulary(), load_router_state("", quiet),
                      CodecSettings{.segmentation_tables = false, .route_repeats_by_id = false, .checkpoints = {}}};

    const CodecTables& module_tables() const { return module.codec_tables(); }

    Tables() {
        if (!module_tables().experts_follow_ids()) {
            throw FuzzFinding("the built-in vocabulary no longer lets the decoder route repeats by id, "
                              "so the module's decoding path would go unfuzzed");
        }
    }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

// What decoding a stream gave: its text, or the message of a refusal, the
// refusal for passing max_length told apart.
struct Outcome {
    enum class Kind { Text, TooLong, Refused };
    Kind kind = Kind::Text;
    std::string text_or_message;

    bool operator==(const Outcome&) const = default;

    std::string summary() const {
        switch (kind) {
        case Kind::Text:
            return std::to_string(text_or_message.size()) + " bytes of text";
        case Kind::TooLong:
            return "refused as too long: " + text_or_message;
        case Kind::Refused:
            break;
        }
        return "refused: " + text_or_message;
    }
};

}  // namespace

void check_length_refusal(const CorruptStream& error) {
    if (error.cause() != CorruptStream::Cause::impossible_length) return;
    const std::string_view reason = error.reason();
    if (reason != "string too long" && reason != "vector too long") {
        throw FuzzFinding("a container refused a length: " + std::string(reason));
    }
}

namespace {

// Lets through only the refusals the module turns into ValueError: the
// codec's CorruptStream, and OutputTooLong when a max_length was given.
// Anything else escapes as a finding, and so does a length no container of
// the decoder should ever have been asked for: only the header's own
// checks may refuse a length.
Outcome decode(std::span<const uint8_t> data, const CodecTables& codec, std::size_t max_length = unlimited_length) {
    try {
        return {Outcome::Kind::Text, decompress_text(data, codec, max_length)};
    } catch (const OutputTooLong& error) {
        if (max_length == unlimited_length)
            throw FuzzFinding("OutputTooLong with no max_length: " + std::string(error.what()));
        return {Outcome::Kind::TooLong, error.what()};
    } catch (const CorruptStream& error) {
        check_length_refusal(error);
        return {Outcome::Kind::Refused, error.what()};
    }
}

// The input with its token count lowered to max_fuzzed_token_count, or
// nothing when the count is already small or negative (negative counts
// must be refused, so they are kept).
std::vector<uint8_t> with_bounded_token_count(std::span<const uint8_t> data) {
    std::size_t position = 0;
    const auto count = static_cast<int32_t>(static_cast<uint32_t>(decode_varint(data, position)));
    if (count <= static_cast<int32_t>(max_fuzzed_token_count)) return {};
    std::vector<uint8_t> bounded = encode_varint(max_fuzzed_token_count);
    bounded.insert(bounded.end(), data.begin() + static_cast<std::ptrdiff_t>(position), data.end());
    return bounded;
}

}  // namespace

void decompress_any_bytes(std::span<const uint8_t> data) {
    const std::vector<uint8_t> bounded = with_bounded_token_count(data);
    if (!bounded.empty()) data = bounded;
    // Routing a repeated word by its id skips a lookup that must give the
    // same expert, so even a damaged stream decodes, or fails, the same way.
    const Outcome by_lookup = decode(data, tables().plain);
    const Outcome by_id = decode(data, tables().module_tables());
    if (by_id != by_lookup) {
        throw FuzzFinding("routing repeats by id gave " + by_id.summary() + ", looking their words up gave " +
                          by_lookup.summary());
    }
}

void round_trip_any_bytes(std::span<const uint8_t> data) {
    const Tables& t = tables();
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::vector<uint8_t> stream = compress_text(text, t.module_tables());
    // The segmentation tables only prune lookups: without them, the same stream.
    if (compress_text(text, t.plain) != stream) {
        throw FuzzFinding("the segmentation tables changed the stream");
    }
    for (const CodecTables* codec : {&t.plain, &t.module_tables()}) {
        const Outcome decoded = decode(stream, *codec);
        if (decoded != Outcome{Outcome::Kind::Text, std::string(text)}) {
            throw FuzzFinding(std::string("the round trip, ") +
                              (codec == &t.plain ? "looking repeated words up" : "routing repeats by id") +
                              ", gave " + decoded.summary() + " for " + std::to_string(text.size()) + " bytes of text");
        }
    }
}

void decompress_within_max_length(std::span<const uint8_t> data) {
    const PrefixedInput input = split_prefixed(data);
    const std::size_t max_length = input.number;
    const std::span<const uint8_t> stream = input.rest;
    const CodecTables& module = tables().module_tables();
    const Outcome limited = decode(stream, module, max_length);
    const auto finding = [&](const std::string& what) {
        return FuzzFinding("with a max_length of " + std::to_string(max_length) + ", " + what);
    };
    if (limited.kind != Outcome::Kind::Text) {
        // A refusal must not hide a text that fits: with room to spare, the
        // stream gives no text within the first limit. A decoding bounded by
        // a limit costs about what the limit allows, so this look is cheap.
        const Outcome roomier = decode(stream, module, 2 * max_length + 1);
        if (roomier.kind == Outcome::Kind::Text && roomier.text_or_message.size() <= max_length)
            throw finding(limited.summary() + ", but with more room " + roomier.summary());
        return;
    }
    const std::size_t length = limited.text_or_message.size();
    if (length > max_length) throw finding("decoding gave " + limited.summary());
    // The limit is exact: the text passes a max_length of its own length and
    // one byte less is refused as too long, not as damaged.
    if (length < max_length && decode(stream, module, length) != limited)
        throw finding(limited.summary() + ", but not with a max_length of exactly its length");
    if (length > 0) {
        const Outcome short_by_one = decode(stream, module, length - 1);
        if (short_by_one.kind != Outcome::Kind::TooLong)
            throw finding(limited.summary() + ", but one byte less gave " + short_by_one.summary());
    }
}

}  // namespace tarvex::fuzz
