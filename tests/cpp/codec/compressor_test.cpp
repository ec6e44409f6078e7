#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "codec/codec_tables.h"
#include "codec/compressor.h"
#include "codec/compressor_workspace.h"
#include "codec/decompressor.h"
#include "common/codec_parts.h"
#include "entropy/integer_coding.h"
#include "router/router_state.h"
#include "vocab/vocabulary.h"

namespace tarvex {
namespace {

// Long enough for the compressor to code many stretches of steps a second
// time: words by id in every case (predicted and not), literals, explicit
// separators and repeats of all sizes.
std::string long_mixed_text() {
    static const char* const words[] = {"w1", "W2", "w3", "w40", "W63", "wW5", "x", "unknown", "w7w8", "9"};
    static const char* const separators[] = {" ", " ", " ", "", "\n", "  ", "\t\r\n"};
    std::mt19937 rng(2);
    std::string text;
    while (text.size() < 400'000) {
        if (rng() % 50 == 0 && text.size() > 100) {
            text += text.substr(rng() % (text.size() - 50), 1 + rng() % 200);
        } else if (rng() % 3 == 0) {  // most of these are new, so not repeats
            text.append("u" + std::to_string(rng() % 100'000)).append(" ");
        } else {
            text.append(words[rng() % std::size(words)]).append(separators[rng() % std::size(separators)]);
        }
    }
    return text;
}

// A vocabulary of "w0".."w63" in 32 experts, and a router that predicts
// some words' experts right and most wrong; no shortcuts.
struct ToyCodec {
    static RouterState toy_router() {
        RouterState router = testing::flat_router();
        router[3][5] = 9;
        return router;
    }
    const CodecTables tables{testing::numbered_vocabulary(2), toy_router(), testing::plain_settings()};

    std::vector<uint8_t> compress(std::string_view text) const { return compress_text(text, tables); }
    // Tables that differ from these only in where the compressor marks its checkpoints.
    static std::vector<uint8_t> compress(std::string_view text, CheckpointSpacing spacing) {
        const CodecTables spaced(testing::numbered_vocabulary(2), toy_router(), testing::plain_settings(spacing));
        return compress_text(text, spaced);
    }
    std::string decompress(const std::vector<uint8_t>& stream) const { return decompress_text(stream, tables); }
};

TEST(Compressor, StretchesCodedAgainDecodeToTheText) {
    const ToyCodec codec;
    const std::string text = long_mixed_text();
    EXPECT_EQ(codec.decompress(codec.compress(text)), text);
}

// Wherever the checkpoints fall, down to one before every step, the stream
// is the one a text short enough to be recorded whole gives: the stretches
// coded again repeat every decision, repeats, predictions and literals
// included.
TEST(Compressor, CheckpointSpacingLeavesTheStreamUnchanged) {
    const ToyCodec codec;
    const std::string mixed = long_mixed_text();
    const std::vector<std::string> texts = {
        "w1",
        "  \tw1 w2 W3 w1 w2 W3 w1 w2 W3 w1 w2 W3.",  // leading whitespace, repeats
        "unknown wW5 x 9 u123 unknown wW5 x 9 u123\r\n",
        mixed.substr(0, 3000),
    };
    const std::vector<CheckpointSpacing> spacings = {{0, 1}, {1, 1}, {2, 3}, {7, 2}, {40, 25}};
    for (const std::string& text : texts) {
        const std::vector<uint8_t> recorded_whole = codec.compress(text);
        ASSERT_EQ(codec.decompress(recorded_whole), text);
        for (const CheckpointSpacing spacing : spacings) {
            EXPECT_EQ(codec.compress(text, spacing), recorded_whole)
                << "first " << spacing.first_events << ", then every " << spacing.stretch_events
                << " events, text of " << text.size() << " bytes";
        }
    }
    // A long text, with its stretches sized for it and much shorter.
    EXPECT_EQ(codec.compress(mixed, {0, 97}), codec.compress(mixed));
}

std::string read_corpus_file(const char* name) {
    std::ifstream in(std::string(TARVEX_CORPUS_DIR) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The same with the built-in vocabulary on real prose: every paragraph with
// a checkpoint before each step, and the whole book in short stretches.
TEST(Compressor, CheckpointSpacingLeavesTheBuiltinStreamUnchanged) {
    const std::string book = read_corpus_file("alice29.txt");
    if (book.empty()) GTEST_SKIP() << "corpus not found beside the repository";
    const Vocabulary vocabulary = testing::quiet_builtin_vocabulary();
    const RouterState router = testing::quiet_builtin_router();
    const CodecTables builtin(vocabulary, router);
    const CodecTables every_step(vocabulary, router, testing::spaced({0, 1}));
    const CodecTables short_stretches(vocabulary, router, testing::spaced({3, 61}));
    // The book's paragraphs end in a blank line, CRLF.
    constexpr std::string_view blank_line = "\r\n\r\n";
    for (std::size_t start = 0; start < book.size();) {
        const std::size_t blank = book.find(blank_line, start);
        const std::size_t end = blank == std::string::npos ? book.size() : blank + blank_line.size();
        const std::string_view paragraph(book.data() + start, end - start);
        ASSERT_EQ(compress_text(paragraph, every_step), compress_text(paragraph, builtin)) << "paragraph at byte " << start;
        start = end;
    }
    EXPECT_EQ(compress_text(book, short_stretches), compress_text(book, builtin));
}

// One workspace through texts of every kind and two vocabularies taking
// turns, long texts with checkpoints before short ones: each stream is the
// one a new workspace gives, so nothing of a call reaches the next.
TEST(CompressorWorkspace, AReusedWorkspaceGivesTheStreamsOfNewOnes) {
    const ToyCodec toy;
    const CodecTables builtin(testing::quiet_builtin_vocabulary(), testing::quiet_builtin_router());
    const std::string mixed_text = long_mixed_text();
    const std::string book_text = read_corpus_file("alice29.txt");
    const std::string_view mixed = mixed_text;
    const std::string_view book = book_text;
    const std::vector<std::string_view> texts = {
        mixed, "w1", "", "  \t", mixed.substr(0, 3000), book, "The  end.\n", book.substr(0, 900), "w1 w1 w1 w1",
    };
    CompressorWorkspace workspace;
    for (int round = 0; round < 2; ++round) {
        for (std::size_t i = 0; i < texts.size(); ++i) {
            for (const CodecTables* tables : {&toy.tables, &builtin}) {
                ASSERT_EQ(compress_text(texts[i], *tables, workspace), compress_text(texts[i], *tables))
                    << "text " << i << ", round " << round;
            }
        }
    }
}

// A call that throws halfway through coding (here a slot too large for the
// slot model) leaves the workspace to serve the next call as a new one would.
TEST(CompressorWorkspace, ServesTheNextCallAfterOneThatThrew) {
    Vocabulary oversized = testing::numbered_vocabulary(2);
    oversized.capacity_per_expert = 40'000;
    oversized.word_to_id.assign("far", 39'999);
    const CodecTables failing(std::move(oversized), testing::flat_router(), testing::plain_settings());
    const ToyCodec toy;
    const std::string mixed = long_mixed_text().substr(0, 20'000);
    const std::string failing_text = mixed + " far " + mixed;
    CompressorWorkspace workspace;
    for (int round = 0; round < 2; ++round) {
        EXPECT_THROW(compress_text(failing_text, failing, workspace), std::invalid_argument);
        EXPECT_EQ(compress_text(mixed, toy.tables, workspace), compress_text(mixed, toy.tables));
        EXPECT_EQ(compress_text("w1 w2", toy.tables, workspace), compress_text("w1 w2", toy.tables));
    }
}

// What a workspace keeps for the next call: the tables of a short text,
// but never more than its limit, whatever the text before.
TEST(CompressorWorkspace, KeepsAtMostItsLimitBetweenCalls) {
    const ToyCodec toy;
    const std::string mixed = long_mixed_text();
    const std::string huge = mixed + mixed + mixed + mixed;
    CompressorWorkspace workspace;
    compress_text(mixed.substr(0, 500), toy.tables, workspace);
    const std::size_t after_short = workspace.held_bytes();
    EXPECT_GT(after_short, 0u);
    EXPECT_LE(after_short, CompressorWorkspace::kept_workspace_bytes);
    compress_text(huge, toy.tables, workspace);
    EXPECT_LE(workspace.held_bytes(), CompressorWorkspace::kept_workspace_bytes);
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// A text built to stress where tokens are cut: whitespace runs around the
// longest separator a token carries (mixed \r\n\t and the rest), words
// around the longest word, NUL and bytes that are not UTF-8, whitespace
// alone, at the start and at the end.
std::string adversarial_text(std::mt19937& random) {
    static constexpr std::array<std::size_t, 9> long_lengths = {32'766, 32'767, 32'768, 65'534, 65'535,
                                                                65'536, 65'537, 98'301, 100'000};
    static constexpr std::array<std::string_view, 10> words = {
        "the", "The", "of the", "zzqxv", "na\xc3\xafve", std::string_view("\0", 1), "\xff\xfe", std::string_view("a\0b", 3),
        "1234", "can't"};
    static constexpr std::string_view whitespace_bytes = " \t\r\n\v\f";
    auto whitespace = [&](std::size_t length) {
        std::string run(length, ' ');
        const bool mixed = random() % 2 == 0;
        const char one = whitespace_bytes[random() % whitespace_bytes.size()];
        for (char& byte : run) byte = mixed ? whitespace_bytes[random() % whitespace_bytes.size()] : one;
        return run;
    };
    auto long_length = [&] { return long_lengths[random() % long_lengths.size()]; };
    const bool whitespace_only = random() % 8 == 0;
    std::string text;
    const std::size_t pieces = 1 + random() % 6;
    for (std::size_t i = 0; i < pieces; ++i) {
        switch (whitespace_only ? random() % 2 : random() % 5) {
            case 0: text += whitespace(1 + random() % 3); break;
            case 1: text += whitespace(long_length()); break;
            case 2: text += words[random() % words.size()]; break;
            case 3: text += std::string(long_length(), "a7\x80\x00"[random() % 4]); break;
            default: text += words[random() % words.size()]; text += ' '; break;
        }
    }
    return text;
}

// Every token the compressor codes holds a byte, so the header's count of
// tokens and of leading whitespace add up to no more than the text: the
// bound the decoder checks a header against. The text then decodes with
// its own length as the limit, byte for byte.
TEST(Compressor, EveryTokenHoldsAByte) {
    const CodecTables tables(testing::quiet_builtin_vocabulary(), testing::quiet_builtin_router());
    std::mt19937 random(21);
    for (int i = 0; i < 160; ++i) {
        const std::string text = adversarial_text(random);
        const std::vector<uint8_t> stream = compress_text(text, tables);
        std::size_t position = 0;
        const uint64_t tokens = decode_varint(stream, position);
        const uint64_t leading = decode_varint(stream, position);
        ASSERT_LE(tokens + leading, text.size()) << "text " << i;
        const std::string back = decompress_text(stream, tables, text.size());
        ASSERT_TRUE(back == text) << "text " << i << " of " << text.size() << " bytes";
    }
}

}  // namespace
}  // namespace tarvex
