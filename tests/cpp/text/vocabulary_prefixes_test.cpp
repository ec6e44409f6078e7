#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "text/vocabulary_prefixes.h"
#include "text_test_support.h"

namespace tarvex {
namespace {

TEST(VocabularyPrefixes, FindsTheLongestKeyAtTheStart) {
    const std::vector<std::string> keys = {"a", "ab", "abc", "abandon", "abandonment", "xyz", "of the", ""};
    const WordIndex index = testing::make_index(keys);
    const VocabularyPrefixes prefixes(keys);
    SplitCost cost;
    EXPECT_EQ(prefixes.longest_key(), 11u);
    struct Case {
        std::string text;
        std::size_t min_length;
        std::size_t expected;
    };
    const Case cases[] = {
        {"abandonments", 3, 11}, {"abandonmen", 3, 7},  {"abandon", 3, 7}, {"abx", 1, 2}, {"abx", 3, 0},
        {"abcd", 3, 3},          {"qabc", 1, 0},        {"", 1, 0},        {"xyzxyz", 3, 3}, {"of thex", 3, 6},
        {"a", 1, 1},             {"a", 2, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(prefixes.longest_key_prefix(c.text, c.min_length, index, cost), c.expected) << c.text;
    }
}

// The fingerprints only prune: a table built from more keys than the index
// holds still answers with keys of the index only.
TEST(VocabularyPrefixes, ConfirmsEveryAnswerWithTheIndex) {
    const std::vector<std::string> keys = {"abc", "abcdef"};
    const WordIndex index = testing::make_index({"abc"});
    const VocabularyPrefixes prefixes(keys);
    SplitCost cost;
    EXPECT_EQ(prefixes.longest_key_prefix("abcdefg", 3, index, cost), 3u);
}

// Enough keys that the table grows many times over: every answer is still
// the longest key at the start of the text.
TEST(VocabularyPrefixes, AgreesWithTheIndexOverManyKeys) {
    std::mt19937 rng(9);
    auto random_word = [&](std::size_t length) {
        std::string word;
        for (std::size_t i = 0; i < length; ++i) word += static_cast<char>('a' + rng() % 4);
        return word;
    };
    std::vector<std::string> keys;
    for (int i = 0; i < 20'000; ++i) keys.push_back(random_word(1 + rng() % 12));
    const WordIndex index = testing::make_index(keys);
    const VocabularyPrefixes prefixes(keys);
    SplitCost cost;
    for (int i = 0; i < 5'000; ++i) {
        const std::string text = random_word(rng() % 16);
        std::size_t longest = 0;
        for (std::size_t n = 3; n <= text.size(); ++n) {
            if (index.contains(std::string_view(text).substr(0, n))) longest = n;
        }
        ASSERT_EQ(prefixes.longest_key_prefix(text, 3, index, cost), longest) << text;
    }
}

}  // namespace
}  // namespace tarvex
