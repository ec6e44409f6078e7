#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/segmenter.h"
#include "text_test_support.h"

namespace tarvex {
namespace {

using testing::make_index;
using testing::Pieces;
using testing::pieces;

// The small index the worked examples assume, and nothing else.
const std::vector<std::string> example_entries = {
    "one of the", "of the", "united states", "hello world", "hello", "world", "able", "work",
    "abc",        "def",    "a",             "b",           "x",     "y",     "z"};

std::vector<Token> composed_passes(std::string_view text, const WordIndex& index) {
    const TokenStream stream = tokenize(text);
    return split_overlong_tokens(split_words(merge_phrases(stream.tokens, index), index));
}

struct Case {
    std::string text;
    Pieces tokens;
};

// Runs each case through segment(), with and without the segmentation
// tables, and through the three passes called one by one.
void expect_segments(const std::vector<Case>& cases, const std::vector<std::string>& entries) {
    const WordIndex index = make_index(entries);
    const SegmentationTables tables(entries);
    for (const Case& c : cases) {
        EXPECT_EQ(pieces(segment(c.text, index, tables).tokens), c.tokens) << c.text << " with tables";
        const TokenStream stream = segment(c.text, index);
        EXPECT_EQ(pieces(stream.tokens), c.tokens) << c.text;
        EXPECT_EQ(rebuild(stream), c.text);
        EXPECT_EQ(pieces(composed_passes(c.text, index)), c.tokens) << c.text;
    }
}

TEST(Segment, WorkedExamples) {
    const std::vector<Case> cases = {
        {"One of the best", {{"One of the", " "}, {"b", ""}, {"est", ""}}},
        {"United States.", {{"United States", ""}, {".", ""}}},
        {"Hello world", {{"Hello world", ""}}},
        {"hello  world", {{"hello", "  "}, {"world", ""}}},
        {"of the one of the", {{"of the", " "}, {"one of the", ""}}},
        {"Workable2024", {{"Work", ""}, {"able", ""}, {"2024", ""}}},
        {"Xyzzyable", {{"X", ""}, {"y", ""}, {"z", ""}, {"z", ""}, {"y", ""}, {"able", ""}}},
        {"x_y_z_w", {{"x", ""}, {"_", ""}, {"y", ""}, {"_", ""}, {"z", ""}, {"_w", ""}}},
        {"...!", {{"...!", ""}}},
    };
    expect_segments(cases, example_entries);
}

TEST(Segment, MergingEdgeCases) {
    std::vector<std::string> entries = example_entries;
    entries.push_back("x -- y");  // a phrase may hold symbol runs
    const std::vector<Case> cases = {
        {"", {}},
        {" \t\n", {}},
        // Only a single space joins a phrase; the last separator is free.
        {"hello\nworld", {{"hello", "\n"}, {"world", ""}}},
        {"hello\tworld", {{"hello", "\t"}, {"world", ""}}},
        {"hello world\r\n", {{"hello world", "\r\n"}}},
        {"United States,", {{"United States", ""}, {",", ""}}},
        // The case of the input stays, even a case no class describes.
        {"HELLO WORLD", {{"HELLO WORLD", ""}}},
        {"hello World ", {{"hello World", " "}}},
        // Greedy from the left; the three-token window is tried first.
        {"united states of the", {{"united states", " "}, {"of the", ""}}},
        {"x -- y", {{"x -- y", ""}}},
        {"x --y", {{"x", " "}, {"--", ""}, {"y", ""}}},
        // A merged phrase is never merged again or split.
        {"of the of the", {{"of the", " "}, {"of the", ""}}},
    };
    expect_segments(cases, entries);
}

TEST(Segment, SplittingEdgeCases) {
    const std::vector<Case> cases = {
        // Vocabulary words in any case are kept whole.
        {"HELLO Hello", {{"HELLO", " "}, {"Hello", ""}}},
        // Too short, or no word byte: never split.
        {"xyq zzz", {{"xyq", " "}, {"zzz", ""}}},
        {"-..- \xC3\xA9\xC3\xA9\xC3\xA9", {{"-..-", " "}, {"\xC3\xA9\xC3\xA9\xC3\xA9", ""}}},
        // No vocabulary piece at all: the word comes back as one token.
        {"qqqq rest", {{"qqqq", " "}, {"rest", ""}}},
        // Pieces keep the input's case; the last one takes the separator.
        {"HelloWORLDabc\n", {{"Hello", ""}, {"WORLD", ""}, {"abc", "\n"}}},
        // The longest entry wins over a shorter one at the same position.
        {"helloworldx ", {{"hello", ""}, {"world", ""}, {"x", " "}}},
        {"abcdef99", {{"abc", ""}, {"def", ""}, {"99", ""}}},
        {"9a9", {{"9a9", ""}}},
        {"99a99", {{"99", ""}, {"a", ""}, {"99", ""}}},
        // A phrase entry cannot match inside a word: words hold no space.
        {"ofthe", {{"ofthe", ""}}},
    };
    expect_segments(cases, example_entries);
}

// Random mixes of entry words, their fragments and arbitrary bytes, so that
// merges, splits and glued runs all occur.
std::string random_text(std::mt19937& rng) {
    static const std::vector<std::string> parts = {
        "one", "of", "the", "united", "states", "hello", "world", "Hello", "WORLD", "able", "work", "abc",
        "def", "x",  "y",   "z",      "q",      "9",     "_",     "-",     "\xC3\xA9", "Work", "abl"};
    static const std::vector<std::string> joints = {" ", " ", " ", "", "", "  ", "\n", "\t"};
    std::string text;
    const std::size_t count = rng() % 40;
    for (std::size_t i = 0; i < count; ++i) {
        text += (rng() % 8 == 0) ? testing::random_bytes(rng, rng() % 5) : parts[rng() % parts.size()];
        text += joints[rng() % joints.size()];
    }
    return text;
}

// What the compressor keeps of each token: its code, read back as views
// once the interning tables are gone.
struct InterningSink final : TokenSink {
    void accept(const Token& token) override { interner.add(token); }
    TokenInterner interner;
};

std::vector<Token> segment_interned(std::string_view text, const WordIndex& index, const SegmentationTables* tables) {
    InterningSink sink;
    const std::string_view leading = segment_into(text, index, tables, sink);
    sink.interner.release_tables();
    TokenReader reader(sink.interner, text, 0, leading.size());
    std::vector<Token> tokens;
    for (std::size_t i = 0; i < sink.interner.interned(); ++i) tokens.push_back(reader.next());
    return tokens;
}

TEST(Segment, MatchesThePassesAndRebuildsRandomText) {
    const WordIndex index = make_index(example_entries);
    const SegmentationTables tables(example_entries);
    std::mt19937 rng(11);
    for (int round = 0; round < 2000; ++round) {
        const std::string text = (round % 2 == 0) ? random_text(rng) : testing::random_bytes(rng, rng() % 300);
        const TokenStream stream = segment(text, index);
        ASSERT_EQ(rebuild(stream), text);
        ASSERT_EQ(stream.leading, tokenize(text).leading);
        ASSERT_EQ(pieces(stream.tokens), pieces(composed_passes(text, index))) << text;
        ASSERT_EQ(pieces(segment(text, index, tables).tokens), pieces(stream.tokens)) << text;
        ASSERT_EQ(pieces(segment_interned(text, index, &tables)), pieces(stream.tokens)) << text;
        ASSERT_EQ(pieces(segment_interned(text, index, nullptr)), pieces(stream.tokens)) << text;
    }
}

// The phrase test may let through windows that are no phrase (the index
// decides), but must never stop one that is.
TEST(SegmentationTables, PhraseTestStopsOnlyWindowsThatCannotBePhrases) {
    // Odd keys too: a leading, a trailing and a doubled space, and a tab.
    const std::vector<std::string> keys = {"one of the", "of the", "x -- y", "hello", " lead", "trail ", "a  b",
                                           "c\td e"};
    const SegmentationTables tables(keys);
    const std::pair<std::string, bool> cases[] = {
        {"One of the", true}, {"of THE", true},  {"of them", false}, {"one of", true},  {"x -- y", true},
        {"x --", true},       {"hello there", false}, {"off the", false}, {"trail x", false}, {"a b", false},
    };
    for (const auto& [text, may] : cases) {
        const std::vector<Token> tokens = tokenize(text).tokens;
        ASSERT_GE(tokens.size(), 2u) << text;
        EXPECT_EQ(tables.may_start_phrase(tokens), may) << text;
    }
    // Only a single space joins a phrase.
    EXPECT_FALSE(tables.may_start_phrase(std::vector<Token>{{"of", "  "}, {"the", ""}}));
    EXPECT_FALSE(tables.may_start_phrase(std::vector<Token>{{"of", "\n"}, {"the", ""}}));
    // A vocabulary without phrases stops every window.
    const std::vector<std::string> words = {"of", "the"};
    EXPECT_FALSE(SegmentationTables(words).may_start_phrase(std::vector<Token>{{"of", " "}, {"the", ""}}));
}

// Splitting a word longer than every key builds the prefix table on the
// way; the pieces are those the index alone gives.
TEST(SegmentationTables, LongWordsSplitAlikeWithTheLazyPrefixTable) {
    const WordIndex index = make_index(example_entries);
    const SegmentationTables tables(example_entries);
    std::string text = "Workable ";
    for (int i = 0; i < 30; ++i) text += "xyzable2024";
    text += " helloworld " + std::string(5000, '9');
    EXPECT_EQ(pieces(segment(text, index, tables).tokens), pieces(segment(text, index).tokens));
}

// Every token is a slice of the text: the codec may keep views only.
TEST(Segment, TokensViewTheInput) {
    const std::string text = "  One of the best Workable2024 x_y_z_w\n";
    const TokenStream stream = segment(text, make_index(example_entries));
    const char* cursor = text.data() + stream.leading.size();
    EXPECT_EQ(stream.leading.data(), text.data());
    for (const Token& t : stream.tokens) {
        EXPECT_EQ(t.word.data(), cursor);
        EXPECT_EQ(t.separator.data(), cursor + t.word.size());
        cursor += t.word.size() + t.separator.size();
    }
    EXPECT_EQ(cursor, text.data() + text.size());
}

// --- Tokens longer than the stream can carry -------------------------------

std::vector<std::size_t> word_sizes(const std::vector<Token>& tokens) {
    std::vector<std::size_t> sizes;
    for (const Token& t : tokens) sizes.push_back(t.word.size());
    return sizes;
}

std::vector<std::size_t> separator_sizes(const std::vector<Token>& tokens) {
    std::vector<std::size_t> sizes;
    for (const Token& t : tokens) sizes.push_back(t.separator.size());
    return sizes;
}

std::string repeated(std::string_view unit, std::size_t count) {
    std::string s;
    for (std::size_t i = 0; i < count; ++i) s += unit;
    return s;
}

TEST(Segment, CutsOverlongWordsIntoFullPieces) {
    const WordIndex index = make_index(example_entries);
    constexpr std::size_t m = max_token_bytes;
    struct Case {
        std::string text;
        std::vector<std::size_t> words;
        std::vector<std::size_t> separators;
    };
    const std::vector<Case> cases = {
        // A paragraph of CJK text: one symbol run of 120,000 bytes.
        {repeated("\xE4\xB8\xAD", 40000) + " ", {m, m, m, 120000 - 3 * m}, {0, 0, 0, 1}},
        // Digits are no entry: the whole run stays one piece, then is cut.
        {std::string(100000, '7') + "\n", {m, m, m, 100000 - 3 * m}, {0, 0, 0, 1}},
        // A letter run with no entry: split_words glues it back, then it is cut.
        {std::string(2 * m + 5, 'q'), {m, m, 5}, {0, 0, 0}},
        {std::string(m, '7'), {m}, {0}},
        {std::string(m + 1, '7'), {m, 1}, {0, 0}},
        {std::string(2 * m, '7') + " ", {m, m}, {0, 1}},
    };
    for (const Case& c : cases) {
        const TokenStream stream = segment(c.text, index);
        EXPECT_EQ(word_sizes(stream.tokens), c.words);
        EXPECT_EQ(separator_sizes(stream.tokens), c.separators);
        EXPECT_EQ(rebuild(stream), c.text);
    }
}

TEST(Segment, CutsOverlongSeparatorsIntoEmptyWordTokens) {
    const WordIndex index = make_index(example_entries);
    constexpr std::size_t m = max_token_bytes;
    const std::string blank_lines(100000, '\n');
    const std::string text = "qq" + blank_lines + "y" + std::string(m, ' ') + "rr" + std::string(m + 1, '\t');
    const TokenStream stream = segment(text, index);
    EXPECT_EQ(word_sizes(stream.tokens), (std::vector<std::size_t>{2, 0, 0, 0, 1, 2, 0}));
    EXPECT_EQ(separator_sizes(stream.tokens), (std::vector<std::size_t>{m, m, m, 100000 - 3 * m, m, m, 1}));
    EXPECT_EQ(rebuild(stream), text);

    // Leading whitespace travels in the header and is never cut.
    const std::string padded = blank_lines + "x";
    const TokenStream padded_stream = segment(padded, index);
    EXPECT_EQ(padded_stream.leading.size(), blank_lines.size());
    EXPECT_EQ(pieces(padded_stream.tokens), (Pieces{{"x", ""}}));
}

TEST(Segment, OverlongWordAndSeparatorTogether) {
    constexpr std::size_t m = max_token_bytes;
    const std::string text = std::string(m + 3, '#') + std::string(m + 2, ' ');
    const std::vector<Token> tokens = split_overlong_tokens(tokenize(text).tokens);
    EXPECT_EQ(word_sizes(tokens), (std::vector<std::size_t>{m, 3, 0}));
    EXPECT_EQ(separator_sizes(tokens), (std::vector<std::size_t>{0, m, 2}));
    EXPECT_EQ(rebuild(TokenStream{{}, tokens}), text);
}

}  // namespace
}  // namespace tarvex
