#include <gtest/gtest.h>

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
        EXPECT_EQ(prefixes.longest_key_prefix(c.text, c.min_length, index), c.expected) << c.text;
    }
}

// The fingerprints only prune: a table built from more keys than the index
// holds still answers with keys of the index only.
TEST(VocabularyPrefixes, ConfirmsEveryAnswerWithTheIndex) {
    const std::vector<std::string> keys = {"abc", "abcdef"};
    const WordIndex index = testing::make_index({"abc"});
    const VocabularyPrefixes prefixes(keys);
    EXPECT_EQ(prefixes.longest_key_prefix("abcdefg", 3, index), 3u);
}

}  // namespace
}  // namespace tarvex
