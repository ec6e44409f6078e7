#include "fuzz_targets.h"

#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "entropy/integer_coding.h"
#include "prefixed_input.h"
#include "router/expert_router.h"
#include "router/router_state.h"
#include "text/segmentation_tables.h"
#include "vocab/vocabulary.h"

namespace tarvex::fuzz {
namespace {

Vocabulary quiet_vocabulary() {
    std::ostream quiet(nullptr);
    return load_vocabulary("", quiet);
}

RouterState quiet_router_state() {
    std::ostream quiet(nullptr);
    return load_router_state("", quiet);
}

// The module's tables, built once per process and in the same form as the
// module builds them, so that the targets run the paths the module runs:
// the router in its per-call form, the segmentation tables, and the
// shortcut that routes repeated words by their ids. The console lines of
// the loaders are dropped; they would swamp the fuzzer's log.
struct Tables {
    Vocabulary vocabulary = quiet_vocabulary();
    RouterTable router{quiet_router_state()};
    WordIndexing module_indexing = indexing_of_loaded_vocabulary(vocabulary.id_to_word, vocabulary.word_to_id);
    SegmentationTables segmentation{vocabulary.id_to_word};

    Tables() {
        if (module_indexing != WordIndexing::EntriesMapToTheirIds) {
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

// Lets through only the refusals the module turns into ValueError: the
// codec's own errors ("corrupt tarvex stream: ..."), the header's length
// errors, and OutputTooLong when a max_length was given. Anything else
// escapes as a finding.
Outcome decode(std::span<const uint8_t> data, WordIndexing indexing, std::size_t max_length = unlimited_length) {
    const Tables& t = tables();
    try {
        return {Outcome::Kind::Text,
                decompress_text(data, t.vocabulary.id_to_word, t.vocabulary.word_to_id, t.router,
                                t.vocabulary.expert_count, t.vocabulary.capacity_per_expert, indexing, max_length)};
    } catch (const OutputTooLong& error) {
        if (max_length == unlimited_length)
            throw FuzzFinding("OutputTooLong with no max_length: " + std::string(error.what()));
        return {Outcome::Kind::TooLong, error.what()};
    } catch (const std::length_error& error) {
        const std::string_view message = error.what();
        if (message != "string too long" && message != "vector too long") {
            throw FuzzFinding("unexpected length error: " + std::string(message));
        }
        return {Outcome::Kind::Refused, std::string(message)};
    } catch (const std::invalid_argument& error) {
        const std::string_view message = error.what();
        if (!message.starts_with("corrupt tarvex stream: ")) {
            throw FuzzFinding("unexpected invalid_argument: " + std::string(message));
        }
        return {Outcome::Kind::Refused, std::string(message)};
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
    const Outcome by_lookup = decode(data, WordIndexing::Unchecked);
    const Outcome by_id = decode(data, tables().module_indexing);
    if (by_id != by_lookup) {
        throw FuzzFinding("routing repeats by id gave " + by_id.summary() + ", looking their words up gave " +
                          by_lookup.summary());
    }
}

void round_trip_any_bytes(std::span<const uint8_t> data) {
    const Tables& t = tables();
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const Vocabulary& vocabulary = t.vocabulary;
    const std::vector<uint8_t> stream = compress_text(text, vocabulary.word_to_id, t.router, vocabulary.expert_count,
                                                      vocabulary.capacity_per_expert, &t.segmentation);
    // The segmentation tables only prune lookups: without them, the same stream.
    if (compress_text(text, vocabulary.word_to_id, t.router, vocabulary.expert_count,
                      vocabulary.capacity_per_expert) != stream) {
        throw FuzzFinding("the segmentation tables changed the stream");
    }
    for (const WordIndexing indexing : {WordIndexing::Unchecked, t.module_indexing}) {
        const Outcome decoded = decode(stream, indexing);
        if (decoded != Outcome{Outcome::Kind::Text, std::string(text)}) {
            throw FuzzFinding(std::string("the round trip, ") +
                              (indexing == WordIndexing::Unchecked ? "looking repeated words up" : "routing repeats by id") +
                              ", gave " + decoded.summary() + " for " + std::to_string(text.size()) + " bytes of text");
        }
    }
}

void decompress_within_max_length(std::span<const uint8_t> data) {
    const PrefixedInput input = split_prefixed(data);
    const std::size_t max_length = input.number;
    const std::span<const uint8_t> stream = input.rest;
    const WordIndexing indexing = tables().module_indexing;
    const Outcome limited = decode(stream, indexing, max_length);
    const auto finding = [&](const std::string& what) {
        return FuzzFinding("with a max_length of " + std::to_string(max_length) + ", " + what);
    };
    if (limited.kind != Outcome::Kind::Text) {
        // A refusal must not hide a text that fits: with room to spare, the
        // stream gives no text within the first limit. A decoding bounded by
        // a limit costs about what the limit allows, so this look is cheap.
        const Outcome roomier = decode(stream, indexing, 2 * max_length + 1);
        if (roomier.kind == Outcome::Kind::Text && roomier.text_or_message.size() <= max_length)
            throw finding(limited.summary() + ", but with more room " + roomier.summary());
        return;
    }
    const std::size_t length = limited.text_or_message.size();
    if (length > max_length) throw finding("decoding gave " + limited.summary());
    // The limit is exact: the text passes a max_length of its own length and
    // one byte less is refused as too long, not as damaged.
    if (length < max_length && decode(stream, indexing, length) != limited)
        throw finding(limited.summary() + ", but not with a max_length of exactly its length");
    if (length > 0) {
        const Outcome short_by_one = decode(stream, indexing, length - 1);
        if (short_by_one.kind != Outcome::Kind::TooLong)
            throw finding(limited.summary() + ", but one byte less gave " + short_by_one.summary());
    }
}

}  // namespace tarvex::fuzz
