/*
 * Checks that the tokenizer cuts text into runs of word bytes and runs of symbol bytes, with the
 * whitespace after each run kept as its separator. The byte classes are checked first, since the
 * property test at the end uses them to judge the tokens. Fixed cases pin exact pieces, one test
 * repeats a split under several locales, and random bytes check that `rebuild` gives back the
 * input.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <random>
#include <string>

#include "text/byte_classes.h"
#include "text/tokenizer.h"
#include "text_test_support.h"

namespace tarvex {
namespace {

using testing::Pieces;
using testing::pieces;
using namespace std::string_literals;

TEST(ByteClasses, AreTheFixedAsciiSets) {
    // The counter is an int because an unsigned char would wrap from 255 to 0 and never end the
    // loop.
    for (int b = 0; b < 256; ++b) {
        const bool whitespace = (b >= 0x09 && b <= 0x0D) || b == 0x20;
        const bool word = (b >= '0' && b <= '9') || (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || b == '_';
        EXPECT_EQ(is_whitespace_byte(static_cast<unsigned char>(b)), whitespace) << b;
        EXPECT_EQ(is_word_byte(static_cast<unsigned char>(b)), word) << b;
    }
}

TEST(Tokenize, WorkedExamplesAndEdgeCases) {
    struct Case {
        std::string text;
        std::string leading;
        Pieces tokens;
    };
    // Literals are broken after some hex escapes because a following `b` or `e` would be read as
    // more hex digits. The `s` suffix keeps the bytes after a NUL, where a plain literal would end
    // the string.
    const Case cases[] = {
        {"  Hello, world!\n", "  ", {{"Hello", ""}, {",", " "}, {"world", ""}, {"!", "\n"}}},
        {"don't stop", "", {{"don", ""}, {"'", ""}, {"t", " "}, {"stop", ""}}},
        {"snake_case 42x", "", {{"snake_case", " "}, {"42x", ""}}},
        {"a -- b\t\t", "", {{"a", " "}, {"--", " "}, {"b", "\t\t"}}},
        {"", "", {}},
        {" \n ", " \n ", {}},
        {"__init__ mp3", "", {{"__init__", " "}, {"mp3", ""}}},
        // Whitespace comes back as it was: vertical tab, form feed, CR.
        {"\v\fx \r\n\ty\f", "\v\f", {{"x", " \r\n\t"}, {"y", "\f"}}},
        // Non-ASCII letters are symbol bytes.
        {"\xC3\xBC" "ber", "", {{"\xC3\xBC", ""}, {"ber", ""}}},
        {"caf\xC3\xA9 \xC3\xA9t\xC3\xA9", "", {{"caf", ""}, {"\xC3\xA9", " "}, {"\xC3\xA9", ""}, {"t", ""}, {"\xC3\xA9", ""}}},
        // A NUL or control byte ends a word run and starts a symbol run.
        {"ab\0cd\x01\x7F" "e"s, "", {{"ab", ""}, {"\0"s, ""}, {"cd", ""}, {"\x01\x7F", ""}, {"e", ""}}},
    };
    for (const Case& c : cases) {
        const TokenStream stream = tokenize(c.text);
        EXPECT_EQ(stream.leading, c.leading) << c.text;
        EXPECT_EQ(pieces(stream.tokens), c.tokens) << c.text;
        EXPECT_EQ(rebuild(stream), c.text);
    }
}

TEST(Tokenize, IgnoresTheProcessLocale) {
    // Under a Latin-1 or UTF-8 locale isalnum/isspace may accept bytes above
    // 0x7F or 0x85/0xA0; the tokenizer must not.
    const std::string text = "na\xEFve\xA0\x85x\xE9";
    const Pieces expected = {{"na", ""}, {"\xEF", ""}, {"ve", ""}, {"\xA0\x85", ""}, {"x", ""}, {"\xE9", ""}};
    for (const char* locale : {"C", "C.UTF-8", "en_US.ISO-8859-1", "de_DE.UTF-8"}) {
        // A locale the machine lacks gives null and leaves the current one in place, so it is
        // skipped.
        if (std::setlocale(LC_ALL, locale) == nullptr) continue;
        EXPECT_EQ(pieces(tokenize(text).tokens), expected) << locale;
    }
    // The locale belongs to the whole process, so later tests would inherit the last one set.
    std::setlocale(LC_ALL, "C");
}

TEST(Tokenize, RebuildsArbitraryBytesAndKeepsItsInvariants) {
    // The fixed seed repeats the same texts on each run; their lengths go from 0 to 399 bytes.
    std::mt19937 rng(7);
    for (int round = 0; round < 300; ++round) {
        const std::string text = testing::random_bytes(rng, rng() % 400);
        const TokenStream stream = tokenize(text);
        ASSERT_EQ(rebuild(stream), text);
        for (char c : stream.leading) ASSERT_TRUE(is_whitespace_byte(static_cast<unsigned char>(c)));
        for (std::size_t i = 0; i < stream.tokens.size(); ++i) {
            const Token& t = stream.tokens[i];
            // This must hold before `word[0]` is read below.
            ASSERT_FALSE(t.word.empty());
            const bool word_run = is_word_byte(static_cast<unsigned char>(t.word[0]));
            for (char c : t.word) {
                ASSERT_FALSE(is_whitespace_byte(static_cast<unsigned char>(c)));
                ASSERT_EQ(is_word_byte(static_cast<unsigned char>(c)), word_run);
            }
            for (char c : t.separator) ASSERT_TRUE(is_whitespace_byte(static_cast<unsigned char>(c)));
            // Runs are longest runs: touching words are of different kinds.
            if (t.separator.empty() && i + 1 < stream.tokens.size()) {
                // "ab--" may give "ab" and "--" touching, but "ab" touching "cd" would mean one
                // run was cut in two.
                ASSERT_NE(is_word_byte(static_cast<unsigned char>(stream.tokens[i + 1].word[0])), word_run);
            }
        }
    }
}

}  // namespace
}  // namespace tarvex
