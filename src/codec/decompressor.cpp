#include "codec/decompressor.h"

#include <algorithm>
#include <stdexcept>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/model_set.h"
#include "codec/stream_error.h"
#include "codec/stream_limits.h"
#include "codec/text_room.h"
#include "entropy/ans_decoder.h"
#include "entropy/integer_coding.h"
#include "entropy/payload_layout.h"
#include "router/expert_router.h"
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

// The sum of lengths[0..count) for a count below 16, reading all sixteen:
// a loop that stopped at the count would mispredict its end nearly every
// time, and a repeat asks this for every run it copies.
inline uint64_t sum_of_first(const uint16_t* lengths, std::size_t count) {
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(count));
    const __m128i low_bytes = _mm_set1_epi16(0x00ff);
    const __m128i zero = _mm_setzero_si128();
    __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
    __m128i sums = zero;
    for (int half = 0; half < 2; ++half) {
        const __m128i wanted = _mm_cmplt_epi16(index, limit);
        const __m128i values =
            _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + 8 * half)), wanted);
        // Lengths use all 16 bits: add their low and high bytes apart.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(values, low_bytes), zero));
        sums = _mm_add_epi64(sums, _mm_slli_epi64(_mm_sad_epu8(_mm_srli_epi16(values, 8), zero), 8));
        index = _mm_add_epi16(index, _mm_set1_epi16(8));
    }
    sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
    return static_cast<uint64_t>(_mm_cvtsi128_si64(sums));
#else
    uint64_t sum = 0;
    for (std::size_t i = 0; i < 16; ++i) sum += i < count ? lengths[i] : 0;
    return sum;
#endif
}

// What a repeat needs of the tokens decoded so far: each token's length
// (word and separator), its word's length, its expert for the router, and
// where every block of block_size tokens begins in the output. Tokens follow
// one another in the output with no gap, so a token's place is its block's
// begin plus the lengths before it in the block: five bytes a token, kept
// apart so that the lengths of a block lie side by side.
//
// A vocabulary word's expert is known from the start when the experts
// follow the ids; any other word's is looked up once a repeat needs it and
// kept, so that copies of copies do not look the same word up again.
class DecodedTokens {
public:
    static constexpr std::size_t block_size = 16;
    static_assert(block_size == 16, "begin_of sums the lengths of one block of sixteen");

    // Room for `expected` tokens, made once: the arrays are sized, not just
    // reserved, so that most texts never grow them. They never grow past
    // room for `most`, the count the header claims, which a valid stream
    // cannot pass.
    void reserve(std::size_t expected, std::size_t most) {
        most_ = round_up_to_block(most);
        resize_storage(round_up_to_block(std::min(expected, most)));
    }
    std::size_t size() const { return count_; }

    // `begin`: where the token's word starts in the output. A decoded word
    // and a separator are each at most max_token_bytes (the length model
    // carries no more, and the vocabulary refuses longer entries), so their
    // sum fits.
    static_assert(2 * max_token_bytes <= UINT16_MAX, "a token's word and separator lengths must add up within 16 bits");
    void push_back(uint16_t word_length, uint16_t separator_length, int8_t expert, uint64_t begin) {
        if (count_ % block_size == 0) add_block(begin);
        lengths_[count_] = static_cast<uint16_t>(word_length + separator_length);
        word_lengths_[count_] = word_length;
        experts_[count_] = expert;
        ++count_;
    }

    std::size_t length(std::size_t index) const { return lengths_[index]; }
    std::size_t word_length(std::size_t index) const { return word_lengths_[index]; }
    int8_t& expert(std::size_t index) { return experts_[index]; }

    // Where token `index` begins in the output.
    uint64_t begin_of(std::size_t index) const {
        const std::size_t block = index / block_size;
        const std::size_t before = index % block_size;
        const uint16_t* lengths = lengths_.data() + block * block_size;
        return block_begins_[block] + sum_of_first(lengths, before);
    }

private:
    static std::size_t round_up_to_block(std::size_t count) { return (count + block_size - 1) / block_size * block_size; }

    // Storage comes in whole blocks, so that begin_of may read a block in full.
    void add_block(uint64_t begin) {
        if (count_ + block_size > lengths_.size()) {
            resize_storage(std::max(std::min(2 * lengths_.size(), most_), count_ + block_size));
        }
        block_begins_.push_back(begin);
    }
    // Reserved first: a vector resized past its capacity may take twice its
    // old size, and a nearly full one would then pass room for `most`.
    void resize_storage(std::size_t tokens) {
        lengths_.reserve(tokens);
        lengths_.resize(tokens);
        word_lengths_.reserve(tokens);
        word_lengths_.resize(tokens);
        experts_.reserve(tokens);
        experts_.resize(tokens);
        block_begins_.reserve(tokens / block_size);
    }

    std::size_t count_ = 0;
    std::size_t most_ = 0;
    std::vector<uint16_t> lengths_;
    std::vector<uint16_t> word_lengths_;
    std::vector<int8_t> experts_;
    std::vector<uint64_t> block_begins_;
};

constexpr int lower_case = static_cast<int>(CaseClass::Lower);

// has_case(entry): whether a case class was coded for it. Nearly every entry
// starts with a letter, so the scan is left for the few that do not.
bool entry_has_case(const std::string& entry) {
    const auto first = static_cast<unsigned char>(entry.empty() ? '\0' : entry.front());
    return is_lower_letter(first) || is_upper_letter(first) || has_case(entry);
}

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
    if (leading_length > max_leading_length) throw std::length_error("string too long");
    if (leading_length > data.size() - position) throw std::length_error("vector too long");
    header.leading = data.subspan(position, leading_length);
    header.payload = data.subspan(position + leading_length);
    return header;
}

class Decompressor {
public:
    static constexpr std::size_t expected_text_per_payload_byte = 4;

    // The tables have 32 experts, so the shared starting models fit.
    Decompressor(const Header& header, const CodecTables& tables, std::size_t max_length)
        : header_(header),
          id_to_word_(tables.id_to_word()),
          word_to_id_(tables.word_to_id()),
          experts_follow_ids_(tables.experts_follow_ids()),
          router_(tables.router()),
          capacity_per_expert_(tables.capacity_per_expert()),
          models_(starting_model_set()),
          decoder_(header.payload),
          max_length_(max_length),
          text_room_(max_length, max_step_bytes) {}

    std::string run();

private:
    void decode_vocabulary_word(int expert);
    void decode_literal();
    void decode_repeat();
    void finish_token(uint64_t word_begin, int8_t expert_for_repeats);
    void copy_within_text(uint64_t source, uint64_t length);
    void move_router_to(int expert);
    void check_payload_layout() const;
    void check_payload_used_up() const;
    void check_step_at_starting_state(int predicted, std::size_t tokens_left);
    void check_header_within_max_length() const;
    // A step adds at most a word and a separator, each under 32 KiB, so
    // checking after each step (text_room_) lets the text pass the limit by
    // no more; a repeat, which can add far more, checks before it copies.
    static constexpr std::size_t max_step_bytes = 2 * max_token_bytes;
    void check_length(uint64_t length) const {
        if (length > max_length_) [[unlikely]] throw OutputTooLong(max_length_);
    }

    const Header& header_;
    const std::vector<std::string>& id_to_word_;
    const WordIndex& word_to_id_;
    bool experts_follow_ids_;
    RouterTable router_;
    int32_t capacity_per_expert_;
    ModelSet models_;
    AnsDecoder decoder_;
    int previous_expert_ = 0;
    uint32_t experts_at_starting_state_ = 0;  // the predicted experts of the steps that began there
    static_assert(vocabulary_expert_count <= 32, "one bit an expert");
    std::size_t max_length_;
    std::string text_;
    TextRoom text_room_;
    DecodedTokens tokens_;
};

std::string Decompressor::run() {
    if (header_.token_count < 0) throw std::length_error("vector too long");
    const auto token_count = static_cast<std::size_t>(header_.token_count);
    check_header_within_max_length();
    // The count is only a claim: reserve for it up to a bound, so that a
    // damaged header cannot ask for gigabytes before anything is decoded.
    // Tokens coded one by one take a few bits each at the least, so the
    // payload bounds how many a stream without long repeats can hold.
    check_payload_layout();
    tokens_.reserve(std::min(token_count, (std::size_t{1} << 20) + tokens_per_payload_byte * header_.payload.size()),
                    token_count);
    // English comes out at two to four times the size of its payload; room
    // for four saves the string the copies of growing a doubling at a time,
    // and the payload's real size bounds what a damaged header can ask.
    text_room_.start(text_, std::min(max_length_, header_.leading.size() +
                                                      expected_text_per_payload_byte * header_.payload.size()));
    text_.assign(header_.leading.begin(), header_.leading.end());

    while (tokens_.size() < token_count) {
        const int predicted = router_.predict(previous_expert_);
        if (decoder_.state() <= PayloadLayout::starting_state) [[unlikely]] {
            check_step_at_starting_state(predicted, token_count - tokens_.size());
        }
        switch (static_cast<TokenKind>(decoder_.get<kind_symbols>(models_.kind_model))) {
            case TokenKind::SameExpert:
                decode_vocabulary_word(predicted);
                break;
            case TokenKind::NewExpert: {
                const int expert = decoder_.get<vocabulary_expert_count>(models_.expert_model);
                // A word of the predicted expert is always coded as SameExpert.
                if (expert == predicted) throw CorruptStream("a new expert that is the predicted one");
                decode_vocabulary_word(expert);
                break;
            }
            case TokenKind::Literal:
                decode_literal();
                break;
            case TokenKind::Repeat:
                decode_repeat();
                break;
        }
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
    const uint64_t id = static_cast<uint64_t>(expert) * static_cast<uint64_t>(capacity_per_expert_) + slot;
    if (id >= id_to_word_.size()) throw CorruptStream("vocabulary id beyond the word list");
    const std::string& entry = id_to_word_[id];

    const uint64_t word_begin = text_.size();
    const int case_value = entry_has_case(entry) ? decoder_.get<case_symbols>(models_.case_model) : lower_case;
    // Most words are in lower case, as stored: those need no restore.
    if (case_value == lower_case) {
        text_ += entry;
    } else {
        append_restored_case(text_, entry, case_value);
    }
    // The expert of the id, not the one decoded: a damaged slot can reach past its expert's block.
    finish_token(word_begin, experts_follow_ids_ ? static_cast<int8_t>(id / static_cast<uint64_t>(capacity_per_expert_))
                                                 : expert_unknown);
    move_router_to(expert);
}

void Decompressor::decode_literal() {
    const uint32_t length = decode_uint<length_symbols>(decoder_, models_.length_model);
    const uint64_t word_begin = text_.size();
    for (uint32_t i = 0; i < length; ++i) {
        text_.push_back(static_cast<char>(decoder_.get(models_.byte_model)));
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
    if (!decode_separator<separator_symbols, length_symbols>(decoder_, models_.separator_model, models_.length_model,
                                                             models_.byte_model, text_)) {
        throw CorruptStream("a separator that is not whitespace, or is a single space spelled out");
    }
    if (text_.size() == word_begin) [[unlikely]] throw CorruptStream("a token with neither a word nor a separator");
    tokens_.push_back(static_cast<uint16_t>(separator_begin - word_begin),
                      static_cast<uint16_t>(text_.size() - separator_begin), expert_for_repeats, word_begin);
    text_room_.after_step(text_);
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
        const auto word_length = static_cast<uint16_t>(tokens_.word_length(source));
        const auto token_length = tokens_.length(source);
        tokens_.push_back(word_length, static_cast<uint16_t>(token_length - word_length), expert, target_begin + copied);
        copied += token_length;
    }
    check_length(target_begin + copied);
    text_room_.make_room(text_, copied);
    copy_within_text(source_begin, copied);
    text_room_.after_step(text_);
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

std::string decompress_text(std::span<const uint8_t> data, const CodecTables& tables, std::size_t max_length) {
    if (data.empty()) return {};
    const Header header = read_header(data);
    return Decompressor(header, tables, max_length).run();
}

}  // namespace tarvex
