#include "text/segmenter.h"

#include <algorithm>
#include <array>

#include "text/byte_classes.h"

namespace tarvex {

namespace {

// Tokens tokenize() would make: runs of non-whitespace bytes of one class.
std::size_t count_runs(std::string_view text) {
    std::size_t runs = 0;
    ByteClass previous = ByteClass::Whitespace;
    for (const char byte : text) {
        const ByteClass kind = byte_class(static_cast<unsigned char>(byte));
        runs += kind != previous && kind != ByteClass::Whitespace;
        previous = kind;
    }
    return runs;
}

// The passes run token by token over a window of the next three tokens, so
// a large text never holds the intermediate token lists: each final token
// goes to `emit` as soon as it is known.
template <class Emit>
std::string_view run_passes(std::string_view text, const WordIndex& word_to_id, WordSplitter& splitter,
                            const SegmentationTables* tables, Emit&& emit) {
    TokenCursor cursor(text);
    auto emit_within_limits = [&](const Token& token) { for_each_within_limits(token, emit); };
    std::array<Token, max_phrase_tokens> window;
    std::size_t filled = 0;
    for (;;) {
        while (filled < window.size() && cursor.next(window[filled])) ++filled;
        if (filled == 0) break;
        const std::span<const Token> ahead(window.data(), filled);
        const std::size_t count = filled >= 2 && (tables == nullptr || tables->may_start_phrase(ahead))
                                      ? phrase_token_count(ahead, word_to_id)
                                      : 1;
        if (count == 1) {
            splitter.split(window[0], emit_within_limits);
        } else {
            emit_within_limits(join_tokens(std::span(window.data(), count)));  // a phrase is an entry: never split
        }
        std::move(window.begin() + count, window.begin() + filled, window.begin());
        filled -= count;
    }
    return cursor.leading();
}

TokenStream collect_passes(std::string_view text, const WordIndex& word_to_id, WordSplitter& splitter,
                           const SegmentationTables* tables) {
    TokenStream stream;
    // The token list lives through the whole compress call, so it is sized
    // from a quick count and grown by an eighth when splits overrun it,
    // rather than left to double (up to twice the room it needs).
    std::vector<Token>& tokens = stream.tokens;
    tokens.reserve(count_runs(text) + text.size() / max_token_bytes + 16);
    stream.leading = run_passes(text, word_to_id, splitter, tables, [&](const Token& token) {
        if (tokens.size() == tokens.capacity()) tokens.reserve(tokens.size() + tokens.size() / 8 + 16);
        tokens.push_back(token);
    });
    return stream;
}

}  // namespace

TokenStream segment(std::string_view text, const WordIndex& word_to_id) {
    WordSplitter splitter(word_to_id);
    return collect_passes(text, word_to_id, splitter, nullptr);
}

TokenStream segment(std::string_view text, const WordIndex& word_to_id, const SegmentationTables& tables) {
    WordSplitter splitter(word_to_id, tables);
    return collect_passes(text, word_to_id, splitter, &tables);
}

std::string_view segment_into(std::string_view text, const WordIndex& word_to_id, const SegmentationTables* tables,
                              TokenSink& sink, TokenInterner* interner, WordIds* ids) {
    auto accept = [&](const Token& token) { sink.accept(token); };
    auto run = [&](WordSplitter& splitter) {
        if (interner != nullptr && ids != nullptr) splitter.share_word_ids(*interner, *ids);
        return run_passes(text, word_to_id, splitter, tables, accept);
    };
    if (tables == nullptr) {
        WordSplitter splitter(word_to_id);
        return run(splitter);
    }
    WordSplitter splitter(word_to_id, *tables);
    return run(splitter);
}

}  // namespace tarvex
