/*
 * Tests the split of a word into its lower-case form and a small case class, and the way back.
 * case_class() picks the class, to_lower() gives the stored form, and restore_case() must rebuild
 * the word from those two alone. Words that no transform reproduces are Mixed and have no way
 * back.
 */
#include <gtest/gtest.h>

#include <string>

#include "text/case_class.h"

namespace tarvex {
namespace {

TEST(CaseClass, ClassifiesByTheFirstTransformThatFits) {
    // Several transforms can fit one word, and the order decides: "A" is both capitalized and
    // upper case but counts as Capitalized, and "2024", which no transform changes, is Lower. "3D"
    // is Upper because capitalizing works on the first character, a digit, and would give "3d".
    const std::pair<std::string, CaseClass> cases[] = {
        {"hello", CaseClass::Lower},        {"Hello", CaseClass::Capitalized}, {"HELLO", CaseClass::Upper},
        {"hELLO", CaseClass::Mixed},        {"HeLLo", CaseClass::Mixed},       {"iPhone", CaseClass::Mixed},
        {"aB", CaseClass::Mixed},           {"A", CaseClass::Capitalized},     {"I", CaseClass::Capitalized},
        {"X2", CaseClass::Capitalized},     {"AB", CaseClass::Upper},          {"3D", CaseClass::Upper},
        {"3d", CaseClass::Lower},           {"2024", CaseClass::Lower},        {",", CaseClass::Lower},
        {"_", CaseClass::Lower},            {"", CaseClass::Lower},            {"\xC3\x89t\xC3\xA9", CaseClass::Lower},
        {"One of the", CaseClass::Capitalized}, {"One Of The", CaseClass::Title}, {"ONE OF THE", CaseClass::Upper},
        {"New York", CaseClass::Title},     {"New york", CaseClass::Capitalized}, {"new York", CaseClass::Mixed},
        {"Foo_Bar", CaseClass::Mixed},      {"Hello-World", CaseClass::Mixed}, {"FOO_BAR", CaseClass::Upper},
        {"Rock\tAnd\nRoll", CaseClass::Title},
    };
    for (const auto& [word, expected] : cases) EXPECT_EQ(case_class(word), expected) << word;
}

TEST(CaseClass, TransformsMapOnlyAsciiLetters) {
    // Every byte value once, so that bytes of UTF-8 sequences are shown to pass through unchanged.
    const std::string all = [] {
        std::string s;
        for (int b = 0; b < 256; ++b) s += static_cast<char>(b);
        return s;
    }();
    const std::string lower = to_lower(all);
    const std::string upper = to_upper(all);
    for (int b = 0; b < 256; ++b) {
        const char c = static_cast<char>(b);
        EXPECT_EQ(lower[b], b >= 'A' && b <= 'Z' ? static_cast<char>(b + 32) : c) << b;
        EXPECT_EQ(upper[b], b >= 'a' && b <= 'z' ? static_cast<char>(b - 32) : c) << b;
    }
    EXPECT_EQ(capitalize(""), "");
    EXPECT_EQ(capitalize("hELLO wORLD"), "Hello world");
    // Only whitespace starts a new word, so the letters after "-" and "'" stay lower case, and
    // runs of spaces are kept.
    EXPECT_EQ(title_case(" hELLO  wORLD-wide\tdon't 9lives"), " Hello  World-wide\tDon't 9lives");
}

TEST(CaseClass, HasCaseOnlyWithAnAsciiLetter) {
    EXPECT_TRUE(has_case("a"));
    EXPECT_TRUE(has_case("42x"));
    EXPECT_FALSE(has_case(""));
    EXPECT_FALSE(has_case("2024"));
    EXPECT_FALSE(has_case("_-'"));
    EXPECT_FALSE(has_case("\xC3\xA9\xC3\x89"));
}

// The decoder only sees the lower-case entry and the class; it must get the
// word back exactly for every class the compressor codes.
TEST(CaseClass, RestoreCaseInvertsEveryCodedClass) {
    for (const std::string word : {"hello", "Hello", "HELLO", "New York", "NEW YORK", "X2", "3D", "A",
                                   "One Of The", "\xC3\xA9t\xC3\xA9", "2024"}) {
        const CaseClass c = case_class(word);
        ASSERT_NE(c, CaseClass::Mixed) << word;
        // Lowering must not change the answer, so that it can be had from the lower-case entry
        // alone.
        EXPECT_EQ(has_case(to_lower(word)), has_case(word)) << word;
        EXPECT_EQ(restore_case(to_lower(word), static_cast<int>(c)), word) << word;
    }
    // Numbers that stand for no class return the entry unchanged.
    EXPECT_EQ(restore_case("abc", 7), "abc");
    EXPECT_EQ(restore_case("abc", -1), "abc");
}

}  // namespace
}  // namespace tarvex
