#include "codec/decompressor.h"

#include <algorithm>
#include <stdexcept>

#include "codec/decoded_tokens.h"
#include "codec/model_set.h"
#include "codec/stream_error.h"
#include "codec/stream_limits.h"
#include "codec/text_room.h"
#include "entropy/ans_decoder.h"
#include "entropy/integer_coding.h"
#include "entropy/payload_layout.h"
#include "router/expert_router.h"
#include "text/byte_classes.h"
#include "text/case_class.h"
#include "text/case_restore.h"
#include "text/repeat_matcher.h"
#include "text/separator_coding.h"
#include "vocab/experts.h"
#include "vocab/token_length_limit.h"

namespace tarvex {

namespace {

// Room reserved up front for this many tokens per payload byte, at most.
constexpr std::size_t tokens_per_payload_byte = 8;

constexpr int8_t expert_unknown = -1;

constexpr int lower_case = static_cast<int>(CaseClass::Lower);

struct Header {
    int32_t token_count = 0;
    std::span<const uint8_t> leading;
    std::span<const uint8_t> payload;
};

Header read_header(std::span<const uint8_t> data) {
    std::size_t position = 0;
    Header header;
    // Only the low 32 bits of each count are meaningful.
    header.token_count = static_cast<int32_t>(static_cast<uint32_t>(decode_varint(data, position)));
    const uint32_t leading_length = static_cast<uint32_t>(decode_varint(data, position));
    // The words of these two are those the decoder's containers once
    // refused the claims with; callers have matched them since.
    if (leading_length > max_leading_length) {
        throw CorruptStream("string too long", CorruptStream::Cause::impossible_length);
    }
    if (leading_length > data.size() - position) {
        throw CorruptStream("vector too long", CorruptStream::Cause::impossible_length);
    }
    header.leading = data.subspan(position, leading_length);
    header.payload = data.subspan(position + leading_length);
    return header;
}

class Decompressor {
public:
    static constexpr std::size_t expected_text_per_payload_byte = 4;

    // The tables have 32 experts, so their starting models fit the sizes
    // the reads below are compiled for.
    Decompressor(const Header& header, const CodecTables& tables, std::size_t max_length, DecoderWorkspace& workspace)
        : header_(header),
          words_(tables.word_records()),
          word_to_id_(tables.word_to_id()),
          experts_follow_ids_(tables.experts_follow_ids()),
          router_(tables.router()),
          capacity_per_expert_(tables.capacity_per_expert()),
          models_(workspace.starting_models(tables.starting_models())),
          decoder_(header.payload),
          max_length_(max_length),
          text_room_(max_length, max_step_bytes),
          tokens_(workspace.tokens()) {}

    // Kept out of its one caller: inlined there, the loop was laid out worse
    // (some 3% more instructions on the books).
    [[gnu::noinline]] std::string run();

private:
    // Inlined into the loop, its one caller: most steps are vocabulary words.
    [[gnu::always_inline]] inline void decode_vocabulary_word(int expert);
    void decode_literal();
    void decode_repeat();
    // Inlined into both callers: it follows every word, and its own call
    // cost as much as the separator it reads.
    [[gnu::always_inline]] inline void finish_token(uint64_t word_begin, int8_t expert_for_repeats);
    void copy_within_text(uint64_t source, uint64_t length);
    void move_router_to(int expert);
    void check_payload_layout() const;
    void check_payload_used_up() const;
    void check_step_at_starting_state(int predicted, std::size_t tokens_left);
    void check_header_within_max_length() const;
    void check_leading_whitespace() const;
    // A step adds at most a word and a separator, each under 32 KiB, so
    // checking after each step (text_room_) lets the text pass the limit by
    // no more; a repeat, which can add far more, checks before it copies.
    static constexpr std::size_t max_step_bytes = 2 * max_token_bytes;
    void check_length(uint64_t length) const {
        if (length > max_length_) [[unlikely]] throw OutputTooLong(max_length_);
    }

    const Header& header_;
    const WordRecords& words_;
    const WordIndex& word_to_id_;
    bool experts_follow_ids_;
    RouterTable router_;
    int32_t capacity_per_expert_;
    ModelSet& models_;
    AnsDecoder decoder_;
    int previous_expert_ = 0;
    uint32_t experts_at_starting_state_ = 0;  // the predicted experts of the steps that began there
    static_assert(vocabulary_expert_count <= 32, "one bit an expert");
    std::size_t max_length_;
    std::string text_;
    TextRoom text_room_;
    DecodedTokens& tokens_;
};

std::string Decompressor::run() {
    if (header_.token_count < 0) throw CorruptStream("vector too long", CorruptStream::Cause::impossible_length);
    const auto token_count = static_cast<std::size_t>(header_.token_count);
    check_header_within_max_length();
    check_leading_whitespace();
    // The count is only a claim: reserve for it up to a bound, so that a
    // damaged header cannot ask for gigabytes before anything is decoded.
    // Tokens coded one by one take a few bits each at the least, so the
    // payload bounds how many a stream without long repeats can hold.
    check_payload_layout();
    tokens_.start(std::min(token_count, (std::size_t{1} << 20) + tokens_per_payload_byte * header_.payload.size()),
                    token_count);
    // English comes out at two to four times the size of its payload; room
    // for four saves the string the copies of growing a doubling at a time,
    // and the payload's real size bounds what a damaged header can ask.
    text_room_.start(text_,
                     std::min(max_length_, header_.leading.size() + expected_text_per_payload_byte * header_.payload.size()),
                     token_count);
    text_.assign(header_.leading.begin(), header_.leading.end());

    while (tokens_.size() < token_count) {
        const int predicted = router_.predict(previous_expert_);
        if (decoder_.state() <= PayloadLayout::starting_state) [[unlikely]] {
            check_step_at_starting_state(predicted, token_count - tokens_.size());
        }
        // Both kinds of vocabulary word end in the one call, which the
        // compiler can then inline into this loop.
        int expert = predicted;
        switch (static_cast<TokenKind>(decoder_.get<kind_symbols>(models_.kind_model))) {
            case TokenKind::SameExpert:
                break;
            case TokenKind::NewExpert:
                expert = decoder_.get<vocabulary_expert_count>(models_.expert_model);
                // A word of the predicted expert is always coded as SameExpert.
                if (expert == predicted) throw CorruptStream("a new expert that is the predicted one");
                break;
            case TokenKind::Literal:
                decode_literal();
                continue;
            case TokenKind::Repeat:
                decode_repeat();
                continue;
        }
        decode_vocabulary_word(expert);
    }
    check_payload_used_up();
    return std::move(text_);
}

// Every token holds a byte at least (finish_token refuses one that holds
// none), so a text is at least its leading whitespace and a byte a token:
// a header claiming more than max_length allows is refused before anything
// is allocated for it.
void Decompressor::check_header_within_max_length() const {
    const std::size_t leading = header_.leading.size();
    if (leading > max_length_ || static_cast<std::size_t>(header_.token_count) > max_length_ - leading) {
        throw OutputTooLong(max_length_);
    }
}

// The compressor writes there the whitespace run that starts the text, and
// every later byte of whitespace belongs to a token's separator: any other
// byte is damage, which would otherwise come out as text unnoticed.
void Decompressor::check_leading_whitespace() const {
    for (const uint8_t byte : header_.leading) {
        if (!is_whitespace_byte(byte)) throw CorruptStream("leading whitespace holding a byte that is not whitespace");
    }
}

// Before decoding: the payload's length and first byte, which a cut or an
// append changes. Missing bytes would otherwise read as zeros and extra
// ones would never be read, and the text would come out wrong unnoticed.
void Decompressor::check_payload_layout() const {
    if (header_.payload.empty()) {
        // Only a text of whitespace alone has no token; it still has a payload
        // (of no events), but a hand-made stream may leave it out.
        if (header_.token_count > 0) {
            throw CorruptStream("no payload for " + std::to_string(header_.token_count) + " tokens");
        }
        return;
    }
    if (const std::string problem = PayloadLayout::problem_with(header_.payload); !problem.empty()) {
        throw CorruptStream(problem);
    }
}

// A step that starts with the coder back in its starting state. The
// encoder only ever stays in that state through a symbol that costs
// nothing there (the first of its model, counted more than once), so from
// here to the end every step of a whole stream is a word of the predicted
// expert at slot 0, in lower case, with one space after it. Two such words
// of one expert would be the same token, which the compressor codes as a
// repeat of the first: so at most one step per expert is left. A damaged
// payload runs out early and then idles in this state, or falls below it.
void Decompressor::check_step_at_starting_state(int predicted, std::size_t tokens_left) {
    if (decoder_.state() < PayloadLayout::starting_state) {
        throw CorruptStream("the coder's state fell below its start");
    }
    const uint32_t expert_bit = uint32_t{1} << predicted;
    if (decoder_.position() < header_.payload.size() || tokens_left > vocabulary_expert_count ||
        (experts_at_starting_state_ & expert_bit) != 0) {
        throw CorruptStream("the payload ran out " + std::to_string(tokens_left) +
                            (tokens_left == 1 ? " token" : " tokens") + " before the end");
    }
    experts_at_starting_state_ |= expert_bit;
}

// After the last token: decoding a whole payload takes every byte and ends
// in the encoder's starting state. Damage that kept the layout nearly
// always leaves one of the two otherwise.
void Decompressor::check_payload_used_up() const {
    const std::size_t left = header_.payload.size() - decoder_.position();
    if (left != 0) {
        throw CorruptStream(std::to_string(left) + " payload bytes left after the last token");
    }
    if (decoder_.state() != PayloadLayout::starting_state) {
        throw CorruptStream("the coder did not end in its starting state");
    }
}

void Decompressor::decode_vocabulary_word(int expert) {
    const uint32_t slot = decode_uint<slot_symbols>(decoder_, models_.slot_model);
    const auto capacity = static_cast<uint32_t>(capacity_per_expert_);
    const uint64_t id = static_cast<uint64_t>(expert) * capacity + slot;
    if (id >= words_.size()) throw CorruptStream("vocabulary id beyond the word list");
    const WordRecords::Record record = words_.record(id);

    const uint64_t word_begin = text_.size();
    const int case_value = record.has_case() ? decoder_.get<case_symbols>(models_.case_model) : lower_case;
    // Most words are in lower case, as stored: those need no restore.
    if (case_value == lower_case) {
        text_.append(words_.word(record));
    } else {
        append_restored_case(text_, words_.word(record), case_value);
    }
    // The expert of the id, not the one decoded: a damaged slot can reach
    // past its expert's block. Within the block they are the same.
    int8_t id_expert = expert_unknown;
    if (experts_follow_ids_) {
        id_expert = static_cast<int8_t>(slot < capacity ? static_cast<uint32_t>(expert) : id / capacity);
    }
    finish_token(word_begin, id_expert);
    move_router_to(expert);
}

void Decompressor::decode_literal() {
    const uint32_t length = decode_uint<length_symbols>(decoder_, models_.length_model);
    const uint64_t word_begin = text_.size();
    for (uint32_t i = 0; i < length; ++i) {
        text_.push_back(static_cast<char>(decoder_.get<byte_symbols>(models_.byte_model)));
    }
    finish_token(word_begin, expert_unknown);
    move_router_to(escape_expert);
}

// Reads the separator after the word that starts at word_begin and records
// the token. A token that adds no byte (an empty vocabulary entry or literal
// with an empty separator) is never written: the compressor's words are
// never empty, and a piece cut from a long separator keeps some of it. Were
// it let through, a repeat could copy it billions of times into no text at
// all, and the token count would not be bounded by the text's length.
void Decompressor::finish_token(uint64_t word_begin, int8_t expert_for_repeats) {
    const uint64_t separator_begin = text_.size();
    if (!decode_separator<separator_symbols, length_symbols, byte_symbols>(
            decoder_, models_.separator_model, models_.length_model, models_.byte_model, text_)) {
        throw CorruptStream("a separator that is not whitespace, or is a single space spelled out");
    }
    if (text_.size() == word_begin) [[unlikely]] throw CorruptStream("a token with neither a word nor a separator");
    tokens_.push_back(static_cast<uint16_t>(separator_begin - word_begin),
                      static_cast<uint16_t>(text_.size() - separator_begin), expert_for_repeats, word_begin);
    text_room_.after_step(text_, tokens_.size());
}

void Decompressor::decode_repeat() {
    const uint32_t distance = decode_uint<distance_symbols>(decoder_, models_.distance_model);
    const uint32_t length = decode_uint<repeat_length_symbols>(decoder_, models_.repeat_length_model);
    const std::size_t decoded = tokens_.size();
    if (distance == 0 || distance > decoded) {
        throw CorruptStream("repeat of tokens before the start of the text");
    }
    // A valid stream's repeat lengths add up to the token count exactly; a
    // longer one would let a few bytes of input claim unbounded output.
    if (length > static_cast<std::size_t>(header_.token_count) - decoded) {
        throw CorruptStream("repeat past the end of the text");
    }
    const std::size_t start = decoded - distance;
    const uint64_t source_begin = tokens_.begin_of(start);
    const uint64_t target_begin = text_.size();
    uint64_t copied = 0;  // bytes of the tokens copied so far; the text follows once all are counted
    for (std::size_t j = 0; j < length; ++j) {
        // Every token holds a byte at least, so this also bounds the tokens recorded.
        check_length(target_begin + copied);
        const std::size_t source = start + j;
        int8_t& expert = tokens_.expert(source);
        if (expert == expert_unknown) {
            const std::string_view word = std::string_view(text_).substr(source_begin + copied, tokens_.word_length(source));
            expert = static_cast<int8_t>(word_expert(word, word_to_id_, capacity_per_expert_));
        }
        move_router_to(expert);
        copied += tokens_.push_copy(source, expert, target_begin + copied);
    }
    check_length(target_begin + copied);
    text_room_.make_room(text_, copied, tokens_.size());
    copy_within_text(source_begin, copied);
    text_room_.after_step(text_, tokens_.size());
}

// Appends `length` bytes of the text from `source` on, as if one at a time:
// a run longer than its distance (which only a damaged stream holds) copies
// bytes it has itself appended, so they repeat.
void Decompressor::copy_within_text(uint64_t source, uint64_t length) {
    uint64_t remaining = length;
    while (remaining > 0) {
        const uint64_t piece = std::min<uint64_t>(remaining, text_.size() - source);
        // Appending a piece of the string to itself is well defined.
        text_.append(text_, source, piece);
        source += piece;
        remaining -= piece;
    }
}

void Decompressor::move_router_to(int expert) {
    router_.update(previous_expert_, expert);
    previous_expert_ = expert;
}

}  // namespace

std::string decompress_text(std::span<const uint8_t> data, const CodecTables& tables, std::size_t max_length,
                            DecoderWorkspace& workspace) {
    if (data.empty()) return {};
    try {
        const Header header = read_header(data);
        return Decompressor(header, tables, max_length, workspace).run();
    } catch (const OutputTooLong&) {
        throw;
    } catch (const std::length_error& error) {
        // The decoder bounds everything it holds by the header and the
        // payload, so no container should refuse a size; if one ever does,
        // it was a length the stream claimed, and the caller hears of damage
        // as for any other, not of a container.
        throw CorruptStream(error.what(), CorruptStream::Cause::impossible_length);
    }
}

std::string decompress_text(std::span<const uint8_t> data, const CodecTables& tables, std::size_t max_length) {
    if (data.empty()) return {};
    DecoderWorkspace workspace;
    return decompress_text(data, tables, max_length, workspace);
}

}  // namespace tarvex
