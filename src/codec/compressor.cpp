#include "codec/compressor.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "codec/compressor_workspace.h"
#include "codec/model_set.h"
#include "codec/repeat_log.h"
#include "codec/stream_error.h"
#include "codec/stream_limits.h"
#include "entropy/ans_encoder.h"
#include "entropy/integer_coding.h"
#include "router/expert_router.h"
#include "text/case_class.h"
#include "text/kept_storage.h"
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
    // Fills the workspace's interner, and its ids' storage until take_ids().
    SegmentedText(std::string_view text, const WordIndex& word_to_id, CompressorWorkspace& workspace)
        : text(text), interner(workspace.history.interner()), ids(word_to_id, std::move(workspace.word_ids)) {}

    std::size_t token_count() const { return interner.interned(); }

    void accept(const Token& token) override {
        // Every token holds a byte: the tokenizer's words are never empty,
        // nor are the pieces of a split word, and a separator too long for
        // one token is cut into tokens each holding part of it. The decoder
        // refuses a token of no bytes, and bounds the token count by the
        // text's length on the strength of it, so one here is a bug.
        if (token.word.empty() && token.separator.empty()) [[unlikely]] {
            throw std::logic_error("the segmenter made a token of no bytes");
        }
        if (token_count() == next_estimate) estimate_room(token);
        interner.add(token);
    }
    void reserve(std::size_t count) {
        interner.reserve(count);
        reserved = count;
        // Looked at again an eighth of the way, while a move of the codes
        // costs little, and once more if the room runs out.
        next_estimate = count / 8;
    }
    // Room for the whole text cut as finely as it has been up to `token`,
    // and a sixteenth more: a text cut finer than English (splits) needs
    // one move of its codes, early, rather than many, each of which would
    // hold the old codes and the new at once and leave the old as a hole
    // in the heap.
    void estimate_room(const Token& token) {
        const auto done = static_cast<double>(token.word.data() - text.data()) + 1;
        const auto expected = static_cast<std::size_t>(static_cast<double>(token_count()) * text.size() / done);
        if (token_count() == reserved) {
            reserve(std::max(expected + expected / 16, token_count() + token_count() / 8) + 16);
        } else if (expected > reserved) {
            reserve(expected + expected / 16 + 16);
        }
        next_estimate = reserved;
    }

    std::string_view text;
    std::string_view leading;
    TokenInterner& interner;
    std::size_t reserved = 0;       // tokens the interner has room for
    std::size_t next_estimate = 0;  // token count at which the room is looked at again
    WordIds ids;  // by the interner's word codes
};

void check_header_limits(const SegmentedText& segmented) {
    if (segmented.token_count() > max_token_count) {
        throw TextTooLong("more than 2147483647 tokens");
    }
    if (segmented.leading.size() > max_leading_length) {
        throw TextTooLong("2 GiB or more of leading whitespace");
    }
}

// Whether the word is coded by its vocabulary id. A word in a mix of cases
// no class describes is spelled out, even when its lower-case form is in
// the vocabulary.
bool coded_by_id(const WordLookup& lookup) {
    return lookup.id != WordIndex::not_found && lookup.case_class != CaseClass::Mixed;
}

// Events between checkpoints for a text expected to code `events`. A
// checkpoint holds a copy of the models, about 3 KB, as much as 400 events
// held while a stretch is coded again: stretches of the square root of 400
// times the events keep the two alike, and their sum least.
std::size_t stretch_events_for(std::size_t events) {
    const auto balanced = static_cast<std::size_t>(std::sqrt(400.0 * static_cast<double>(events)));
    return std::clamp<std::size_t>(balanced, 4096, 65536);
}

// One call's adaptive state: the models, the router's own copy, and what
// the encoder needs to code stretches of the text again.
class Compressor {
public:
    // The workspace's parts, started afresh by the caller: the models as the
    // tables' starting set (of 32 experts), the encoder with the tables'
    // first stretch.
    Compressor(const CodecTables& tables, CompressorWorkspace& workspace)
        : word_to_id_(tables.word_to_id()),
          router_(tables.router()),
          capacity_per_expert_(tables.capacity_per_expert()),
          stretch_events_(tables.checkpoint_spacing().stretch_events),
          models_(workspace.models),
          encoder_(workspace.encoder),
          history_(workspace.history),
          checkpoints_(workspace.checkpoints),
          repeats_(workspace.repeats),
          predicted_(workspace.predicted) {}

    std::vector<uint8_t> run(std::string_view text, std::string_view leading, std::size_t token_count);

private:
    using Checkpoint = CompressorCheckpoint;

    void code_steps(TokenReader& reader);
    void take_checkpoint(const TokenReader& reader);
    void code_word(TokenReader& reader);
    void code_repeat(TokenReader& reader, const RepeatMatch& match);
    void code_stretch_again(std::size_t k, std::string_view text);
    // The symbols of a step. `predicted`: the word's expert is the one the
    // router predicts.
    void put_word(const Token& token, const WordLookup& lookup, bool predicted);
    void put_vocabulary_word(const WordLookup& lookup, bool predicted);
    void put_literal(std::string_view word);
    void put_repeat(const RepeatMatch& match);
    void move_router_to(int expert);
    // From the first checkpoint on, the steps are kept for coding them again.
    bool keeping_steps() const { return !checkpoints_.empty(); }

    const WordIndex& word_to_id_;
    RouterTable router_;
    int32_t capacity_per_expert_;
    std::size_t stretch_events_;  // 0: sized for the text at each checkpoint
    ModelSet& models_;
    AnsEncoder& encoder_;
    int previous_expert_ = 0;
    // Besides finding repeats, it knows each distinct word's id and case
    // class, so a word that comes back is not looked up again. Its interner
    // holds the codes of the segmented text.
    RepeatHistory& history_;
    std::size_t token_count_ = 0;
    std::size_t text_size_ = 0;
    // From the first checkpoint on: the repeats coded, with the tokens coded
    // on their own since the last entry or checkpoint, and for each word
    // coded by id whether its expert was predicted.
    std::vector<Checkpoint>& checkpoints_;
    RepeatLog& repeats_;
    uint64_t words_since_entry_ = 0;
    std::vector<bool>& predicted_;
};

// The history's search has started on the segmented text's codes.
std::vector<uint8_t> Compressor::run(std::string_view text, std::string_view leading, std::size_t token_count) {
    token_count_ = token_count;
    text_size_ = text.size();
    // English prose codes four to five events a token.
    encoder_.reserve(5 * token_count_ + 16);
    TokenReader reader(history_.interned(), text, 0, leading.size());
    code_steps(reader);
    // The stream is built without the search's tables; the codes and the
    // words' lookups stay, for coding the stretches again.
    history_.release_search_tables();

    std::vector<uint8_t> out;
    // Room for as many bytes as the text: a text that does not compress
    // codes to about its size, and growing the payload at the end would
    // hold it twice. Room a smaller payload leaves unused is never touched.
    out.reserve(text.size() + 32);
    append_varint(out, token_count_);
    append_varint(out, leading.size());
    out.insert(out.end(), leading.begin(), leading.end());
    encoder_.finish_into(out, [&](std::size_t k) { code_stretch_again(k, text); });
    return out;
}

// Searches at every step, and codes each step as a repeat or a token on its own.
void Compressor::code_steps(TokenReader& reader) {
    while (reader.position() < token_count_) {
        if (encoder_.checkpoint_due()) take_checkpoint(reader);
        const RepeatMatch match = history_.search_and_record(reader.position());
        if (match.found) {
            code_repeat(reader, match);
        } else {
            code_word(reader);
        }
    }
}

void Compressor::take_checkpoint(const TokenReader& reader) {
    checkpoints_.push_back(Checkpoint{models_, reader.position(), reader.offset(), repeats_.end(), predicted_.size()});
    words_since_entry_ = 0;
    encoder_.checkpoint();
    // The rest of the text likely codes as many events a byte as the part
    // before: the next stretch is sized for the whole text at that rate.
    if (stretch_events_ != 0) {
        encoder_.set_stretch_events(stretch_events_);
        return;
    }
    const double events_a_byte = static_cast<double>(encoder_.event_count()) / static_cast<double>(reader.offset() + 1);
    encoder_.set_stretch_events(stretch_events_for(static_cast<std::size_t>(events_a_byte * text_size_)));
}

void Compressor::code_word(TokenReader& reader) {
    const std::size_t position = reader.position();
    const Token token = reader.next();
    const WordLookup lookup = history_.look_up(token.word, position, word_to_id_);
    const bool by_id = coded_by_id(lookup);
    const int expert = by_id ? lookup.id / capacity_per_expert_ : escape_expert;
    const bool predicted = by_id && expert == router_.predict(previous_expert_);
    if (keeping_steps()) {
        if (by_id) predicted_.push_back(predicted);
        ++words_since_entry_;
    }
    put_word(token, lookup, predicted);
    move_router_to(expert);
}

void Compressor::code_repeat(TokenReader& reader, const RepeatMatch& match) {
    if (keeping_steps()) {
        repeats_.append({words_since_entry_, static_cast<uint32_t>(match.distance), static_cast<uint64_t>(match.length)});
        words_since_entry_ = 0;
    }
    put_repeat(match);
    // The router sees every copied token as if it had been coded on its own.
    for (int32_t j = 0; j < match.length; ++j) {
        const std::size_t position = reader.position();
        move_router_to(history_.word_expert(reader.next().word, position, word_to_id_, capacity_per_expert_));
    }
}

// The steps from checkpoint k up to the next one, their symbols put again
// from the same models, with the repeats the search found and the
// predictions the router made the first time.
void Compressor::code_stretch_again(std::size_t k, std::string_view text) {
    const Checkpoint& from = checkpoints_[k];
    const bool last = k + 1 == checkpoints_.size();
    const std::size_t end = last ? token_count_ : checkpoints_[k + 1].position;
    const RepeatLog::Mark repeats_end = last ? repeats_.end() : checkpoints_[k + 1].repeats;
    models_ = from.models;
    TokenReader reader(history_.interned(), text, from.position, from.offset);
    RepeatLog::Reader repeats(repeats_, from.repeats);
    std::size_t next_prediction = from.predictions;
    auto put_next_word = [&] {
        const std::size_t position = reader.position();
        const Token token = reader.next();
        const WordLookup lookup = history_.look_up(token.word, position, word_to_id_);
        put_word(token, lookup, coded_by_id(lookup) && predicted_[next_prediction++]);
    };
    while (!repeats.at(repeats_end)) {
        const RepeatLog::Entry entry = repeats.next();
        for (uint64_t i = 0; i < entry.words_before; ++i) put_next_word();
        put_repeat(RepeatMatch{static_cast<int32_t>(entry.distance), static_cast<int32_t>(entry.length), true});
        reader.skip(entry.length);
    }
    while (reader.position() < end) put_next_word();
}

void Compressor::put_word(const Token& token, const WordLookup& lookup, bool predicted) {
    if (coded_by_id(lookup)) {
        put_vocabulary_word(lookup, predicted);
    } else {
        put_literal(token.word);
    }
    encode_separator<separator_symbols, length_symbols, byte_symbols>(
        encoder_, token.separator, models_.separator_model, models_.length_model, models_.byte_model);
}

void Compressor::put_vocabulary_word(const WordLookup& lookup, bool predicted) {
    if (predicted) {
        encoder_.put<kind_symbols>(models_.kind_model, static_cast<int>(TokenKind::SameExpert));
    } else {
        encoder_.put<kind_symbols>(models_.kind_model, static_cast<int>(TokenKind::NewExpert));
        encoder_.put(models_.expert_model, lookup.id / capacity_per_expert_);
    }
    encode_uint<slot_symbols>(encoder_, static_cast<uint32_t>(lookup.id % capacity_per_expert_), models_.slot_model);
    // Digits and symbols look the same in every case: no case symbol for them.
    if (lookup.has_case) encoder_.put<case_symbols>(models_.case_model, static_cast<int>(lookup.case_class));
}

void Compressor::put_literal(std::string_view word) {
    encoder_.put<kind_symbols>(models_.kind_model, static_cast<int>(TokenKind::Literal));
    encode_uint<length_symbols>(encoder_, static_cast<uint32_t>(word.size()), models_.length_model);
    for (unsigned char byte : word) encoder_.put<byte_symbols>(models_.byte_model, byte);
}

void Compressor::put_repeat(const RepeatMatch& match) {
    encoder_.put<kind_symbols>(models_.kind_model, static_cast<int>(TokenKind::Repeat));
    encode_uint<distance_symbols>(encoder_, static_cast<uint32_t>(match.distance), models_.distance_model);
    encode_uint<repeat_length_symbols>(encoder_, static_cast<uint32_t>(match.length), models_.repeat_length_model);
}

void Compressor::move_router_to(int expert) {
    router_.update(previous_expert_, expert);
    previous_expert_ = expert;
}

}  // namespace

std::vector<uint8_t> compress_text(std::string_view text, const CodecTables& tables) {
    CompressorWorkspace workspace;
    return compress_text(text, tables, workspace);
}

std::vector<uint8_t> compress_text(std::string_view text, const CodecTables& tables, CompressorWorkspace& workspace) {
    // The workspace is trimmed after the call however it ends.
    struct EndCall {
        CompressorWorkspace& workspace;
        ~EndCall() { workspace.end_call(); }
    } end_call{workspace};
    workspace.start_call(tables.checkpoint_spacing().first_events, tables.starting_models());

    const WordIndex& word_to_id = tables.word_to_id();
    SegmentedText segmented(text, word_to_id, workspace);
    // English runs about five and a half bytes a token.
    segmented.reserve(text.size() / 5 + 16);
    segmented.leading =
        segment_into(text, word_to_id, tables.segmentation(), segmented, &segmented.interner, &segmented.ids);
    if (segmented.token_count() == 0 && segmented.leading.empty()) return {};
    check_header_limits(segmented);
    workspace.history.start_search(segmented.ids.ids());
    // The ids' storage goes back to the workspace, freed if the text made it large.
    workspace.word_ids = segmented.ids.take();
    empty_keeping_small(workspace.word_ids);
    return Compressor(tables, workspace).run(text, segmented.leading, segmented.token_count());
}

}  // namespace tarvex
