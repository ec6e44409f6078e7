#include "fuzz_targets.h"

#include <ostream>
#include <string_view>
#include <vector>

#include "codec/compressor.h"
#include "codec/decompressor.h"
#include "codec/stream_error.h"
#include "entropy/integer_coding.h"
#include "router/router_state.h"
#include "vocab/vocabulary.h"

namespace tarvex::fuzz {
namespace {

// The module's tables, built once per process (as the module does) and
// without the console lines, which would otherwise swamp the fuzzer's log.
struct Tables {
    Vocabulary vocabulary;
    RouterState router;

    Tables() {
        std::ostream quiet(nullptr);
        vocabulary = load_vocabulary("", quiet);
        router = load_router_state("", quiet);
    }
};

const Tables& tables() {
    static const Tables built;
    return built;
}

std::string decompress(std::span<const uint8_t> data) {
    const Tables& t = tables();
    return decompress_text(data, t.vocabulary.id_to_word, t.vocabulary.word_to_id, t.router,
                           t.vocabulary.expert_count, t.vocabulary.capacity_per_expert);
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
    try {
        decompress(data);
    } catch (const CorruptStream&) {
        // A reference outside the word list or the tokens: refused, as it must be.
    } catch (const std::length_error& error) {
        const std::string_view message = error.what();
        if (message != "string too long" && message != "vector too long") {
            throw FuzzFinding("unexpected length error: " + std::string(message));
        }
    }
}

void round_trip_any_bytes(std::span<const uint8_t> data) {
    const Tables& t = tables();
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    const std::vector<uint8_t> stream =
        compress_text(text, t.vocabulary.word_to_id, t.router, t.vocabulary.expert_count,
                      t.vocabulary.capacity_per_expert);
    if (decompress(stream) != text) throw FuzzFinding("the round trip changed the text");
}

}  // namespace tarvex::fuzz
