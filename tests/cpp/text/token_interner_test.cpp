#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "text/token_interner.h"

namespace tarvex {
namespace {

// Codes are equal exactly when the bytes are, for words and separators that
// look alike (the empty string and one space, which skip the table, among
// them), interned all at once or a few tokens at a time, and after the
// interning tables are freed.
TEST(TokenInterner, CodesAreEqualExactlyWhenTheBytesAre) {
    std::vector<std::string> strings = {"", " ", "  ", "\n", "a", "A", "ab", "a b", "x", "\t"};
    for (int i = 0; i < 300; ++i) strings.push_back("w" + std::to_string(i));  // enough to grow the tables
    std::mt19937 rng(3);
    std::vector<Token> tokens;
    for (int i = 0; i < 5000; ++i) {
        tokens.push_back(Token{strings[rng() % strings.size()], strings[rng() % (i % 2 ? 4 : strings.size())]});
    }
    for (const std::size_t step : {tokens.size(), std::size_t{7}}) {
        TokenInterner interner;
        for (std::size_t end = step; end < tokens.size() + step; end += step) interner.intern_until(tokens, end);
        ASSERT_EQ(interner.interned(), tokens.size());
        if (step != tokens.size()) interner.release_tables();  // the codes stay
        for (std::size_t i = 0; i < tokens.size(); i += 13) {
            for (std::size_t j = 0; j < tokens.size(); j += 7) {
                ASSERT_EQ(interner.token_code(i) == interner.token_code(j), tokens[i] == tokens[j]) << i << " " << j;
                ASSERT_EQ(interner.word_code(i) == interner.word_code(j), tokens[i].word == tokens[j].word)
                    << i << " " << j;
            }
        }
    }
}

// Segmentation asks for a word's code before the token arrives, and for
// words that never become tokens. Views that start at the same byte but
// differ in length (a word and its prefix) must still get their own codes.
TEST(TokenInterner, WordsAskedForAheadKeepTheirCodes) {
    const std::string text = "abcdabcaba abcd abc";
    const std::vector<std::string_view> words = {
        std::string_view(text).substr(0, 4), std::string_view(text).substr(0, 3), std::string_view(text).substr(0, 2),
        std::string_view(text).substr(4, 3), std::string_view(text).substr(11, 4), std::string_view(text).substr(16, 3)};
    std::mt19937 rng(8);
    TokenInterner interner;
    std::vector<Token> tokens;
    for (int i = 0; i < 2000; ++i) {
        const std::string_view asked = words[rng() % words.size()];
        const uint32_t code = interner.intern_word(asked);
        const Token token{rng() % 2 ? asked : words[rng() % words.size()], " "};
        interner.add(token);
        tokens.push_back(token);
        if (token.word.data() == asked.data() && token.word.size() == asked.size()) {
            ASSERT_EQ(interner.word_code(tokens.size() - 1), code);
        }
    }
    for (std::size_t i = 0; i < tokens.size(); i += 3) {
        for (std::size_t j = 0; j < tokens.size(); j += 5) {
            ASSERT_EQ(interner.word_code(i) == interner.word_code(j), tokens[i].word == tokens[j].word) << i << " " << j;
        }
    }
}

// Past 65,536 distinct tokens the codes move from two bytes to four, in
// the middle of the list: codes on both sides still compare as the tokens
// do, and read back the tokens once the tables are gone.
TEST(TokenInterner, CodesStayExactPastTwoBytes) {
    std::vector<std::string> words;
    for (int i = 0; i < 70'000; ++i) words.push_back("w" + std::to_string(i));
    std::string text;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // word start and length in text
    std::mt19937 rng(6);
    for (int i = 0; i < 90'000; ++i) {
        const std::string& word = words[i < 70'000 ? i : rng() % 70'000];
        spans.emplace_back(text.size(), word.size());
        text += word + " ";
    }
    std::vector<Token> tokens;
    for (const auto& [start, length] : spans) {
        tokens.push_back(Token{std::string_view(text).substr(start, length), std::string_view(text).substr(start + length, 1)});
    }
    TokenInterner interner;
    interner.intern_until(tokens, tokens.size());
    EXPECT_GT(interner.token_code_limit(), 65'536u);
    for (std::size_t i = 0; i < tokens.size(); i += 41) {
        for (std::size_t j = 65'000; j < 72'000; j += 13) {
            ASSERT_EQ(interner.token_code(i) == interner.token_code(j), tokens[i] == tokens[j]) << i << " " << j;
            ASSERT_EQ(interner.word_code(i) == interner.word_code(j), tokens[i].word == tokens[j].word) << i << " " << j;
        }
    }
    interner.release_tables();
    TokenReader reader(interner, text, 0, 0);
    for (std::size_t i = 0; i < tokens.size(); ++i) ASSERT_EQ(reader.next(), tokens[i]) << i;
}

}  // namespace
}  // namespace tarvex
