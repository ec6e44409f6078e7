#include <gtest/gtest.h>

#include <random>
#include <string>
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

}  // namespace
}  // namespace tarvex
