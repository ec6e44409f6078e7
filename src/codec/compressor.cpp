#include "codec/compressor.h"

#include <stdexcept>
#include <string>

#include "codec/model_set.h"
#include "codec/vocabulary_shape.h"
#include "codec/stream_limits.h"
#include "entropy/ans_encoder.h"
#include "entropy/integer_coding.h"
#include "router/expert_router.h"
#include "text/case_class.h"
#include "text/repeat_matcher.h"
#include "text/segmenter.h"
#include "text/token_interner.h"
#include "text/separator_coding.h"
#include "vocab/experts.h"

namespace tarvex {

namespace {

// The segmented text as the compressor keeps it while it codes: the codes
// of its tokens, filled as segmentation goes rather than from a full token
// list. A token code's lengths give the token back (TokenReader), so the
// codes are all that is kept of each token.
struct SegmentedText final : TokenSink {
    explicit SegmentedText(const WordIndex& word_to_id) : ids(word_to_id) {}

    std::size_t token_count() const { return interner.interned(); }

    void accept(const Token& token) override {
        // Splits can overrun the room reserved: grow by an eighth rather
        // than double, since the codes live through the whole call.
        if (token_count() == reserved) reserve(token_count() + token_count() / 8 + 16);
        interner.add(token);
    }
    void reserve(std::size_t count) {
        interner.reserve(count);
        reserved = count;
    }

    std::string_view leading;
    TokenInterner interner;
    std::size_t reserved = 0;  // tokens the interner has room for
    WordIds ids;  // by the interner's word codes
};

void check_header_limits(const SegmentedText& segmented) {
    if (segmented.token_count() > max_token_count) {
        throw std::length_error("text too long: more than 2147483647 tokens");
    }
    if (segmented.leading.size() > max_leading_length) {
        throw std::length_error("text too long: 2 GiB or more of leading whitespace");
    }
}

// One call's adaptive state: the models, the recorded events and the
// call's own copy of the router table.
class Compressor {
public:
    Compressor(const WordIndex& word_to_id, const RouterTable& router, int32_t expert_count,
               int32_t capacity_per_expert)
        : word_to_id_(word_to_id),
          router_(router),
          capacity_per_expert_(capacity_per_expert),
          models_(expert_count) {}

    std::vector<uint8_t> run(std::string_view text, SegmentedText&& segmented);

private:
    void code_repeat(TokenReader& reader, std::size_t position, const RepeatMatch& match);
    void code_word(const Token& token, std::size_t position);
    void code_vocabulary_word(const WordLookup& lookup);
    void code_literal(std::string_view word);
    void move_router_to(int expert);

    const WordIndex& word_to_id_;
    RouterTable router_;
    int32_t capacity_per_expert_;
    ModelSet models_;
    AnsEncoder encoder_;
    int previous_expert_ = 0;
    // Besides finding repeats, it knows each distinct word's id and case
    // class, so a word that comes back is not looked up again.
    RepeatHistory history_;
};

std::vector<uint8_t> Compressor::run(std::string_view text, SegmentedText&& segmented) {
    const std::size_t token_count = segmented.token_count();
    // English prose codes four to five events a token.
    encoder_.reserve(5 * token_count + 16);
    history_.adopt(std::move(segmented.interner), segmented.ids.take());
    TokenReader reader(history_.interned(), text, 0, segmented.leading.size());
    std::size_t position = 0;
    while (position < token_count) {
        const RepeatMatch match = history_.search_and_record(position);
        if (match.found) {
            code_repeat(reader, position, match);
            position += static_cast<std::size_t>(match.length);
        } else {
            code_word(reader.next(), position);
            position += 1;
        }
    }
    // Only the encoder's record is needed from here on: the stream is built
    // without the token codes and the search tables.
    const std::string_view leading = segmented.leading;
    history_ = RepeatHistory();

    std::vector<uint8_t> out;
    append_varint(out, token_count);
    append_varint(out, leading.size());
    out.insert(out.end(), leading.begin(), leading.end());
    encoder_.finish_into(out);
    return out;
}

void Compressor::code_repeat(TokenReader& reader, std::size_t position, const RepeatMatch& match) {
    encoder_.put(models_.kind_model, static_cast<int>(TokenKind::Repeat));
    encode_uint(encoder_, static_cast<uint32_t>(match.distance), models_.distance_model);
    encode_uint(encoder_, static_cast<uint32_t>(match.length), models_.repeat_length_model);
    // The router sees every copied token as if it had been coded on its own.
    for (int32_t j = 0; j < match.length; ++j) {
        move_router_to(history_.word_expert(reader.next().word, position + static_cast<std::size_t>(j), word_to_id_,
                                            capacity_per_expert_));
    }
}

void Compressor::code_word(const Token& token, std::size_t position) {
    // A word in a mix of cases no class describes is spelled out, even when
    // its lower-case form is in the vocabulary.
    const WordLookup& lookup = history_.look_up(token.word, position, word_to_id_);
    if (lookup.id != WordIndex::not_found && lookup.case_class != CaseClass::Mixed) {
        code_vocabulary_word(lookup);
    } else {
        code_literal(token.word);
    }
    encode_separator(encoder_, token.separator, models_.separator_model, models_.length_model,
                     models_.byte_model);
}

void Compressor::code_vocabulary_word(const WordLookup& lookup) {
    const int expert = lookup.id / capacity_per_expert_;
    const uint32_t slot = static_cast<uint32_t>(lookup.id % capacity_per_expert_);
    if (expert == router_.predict(previous_expert_)) {
        encoder_.put(models_.kind_model, static_cast<int>(TokenKind::SameExpert));
    } else {
        encoder_.put(models_.kind_model, static_cast<int>(TokenKind::NewExpert));
        encoder_.put(models_.expert_model, expert);
    }
    encode_uint(encoder_, slot, models_.slot_model);
    // Digits and symbols look the same in every case: no case symbol for them.
    if (lookup.has_case) encoder_.put(models_.case_model, static_cast<int>(lookup.case_class));
    move_router_to(expert);
}

void Compressor::code_literal(std::string_view word) {
    encoder_.put(models_.kind_model, static_cast<int>(TokenKind::Literal));
    encode_uint(encoder_, static_cast<uint32_t>(word.size()), models_.length_model);
    for (unsigned char byte : word) encoder_.put(models_.byte_model, byte);
    move_router_to(escape_expert);
}

void Compressor::move_router_to(int expert) {
    router_.update(previous_expert_, expert);
    previous_expert_ = expert;
}

}  // namespace

std::vector<uint8_t> compress_text(std::string_view text, const WordIndex& word_to_id,
                                   const RouterTable& router, int32_t expert_count,
                                   int32_t capacity_per_expert, const SegmentationTables* tables) {
    check_vocabulary_shape(expert_count, capacity_per_expert);
    SegmentedText segmented(word_to_id);
    // English runs about five and a half bytes a token; the room grows by
    // an eighth at a time for texts cut finer.
    segmented.reserve(text.size() / 5 + 16);
    segmented.leading = segment_into(text, word_to_id, tables, segmented, &segmented.interner, &segmented.ids);
    if (segmented.token_count() == 0 && segmented.leading.empty()) return {};
    check_header_limits(segmented);
    return Compressor(word_to_id, router, expert_count, capacity_per_expert).run(text, std::move(segmented));
}

std::vector<uint8_t> compress_text(std::string_view text, const WordIndex& word_to_id,
                                   const RouterState& router, int32_t expert_count,
                                   int32_t capacity_per_expert, const SegmentationTables* tables) {
    return compress_text(text, word_to_id, RouterTable(router), expert_count, capacity_per_expert, tables);
}

}  // namespace tarvex
