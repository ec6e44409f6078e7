#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "text/known_words.h"

namespace tarvex {
namespace {

// Answers survive the table's growth, words differing in one byte or only
// in length stay apart, and a word never remembered stays unknown.
TEST(KnownWords, RemembersEachWordsOwnAnswer) {
    std::vector<std::string> words;
    for (int i = 0; i < 5000; ++i) words.push_back("w" + std::to_string(i));
    words.push_back("");
    words.push_back("w1000x");
    KnownWords known;
    for (std::size_t i = 0; i < words.size(); ++i) {
        ASSERT_EQ(known.find(words[i]), KnownWords::Answer::Unknown) << words[i];
        known.remember(words[i], i % 3 == 0);
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto expected = i % 3 == 0 ? KnownWords::Answer::Yes : KnownWords::Answer::No;
        ASSERT_EQ(known.find(words[i]), expected) << words[i];
    }
    EXPECT_EQ(known.find("w5000"), KnownWords::Answer::Unknown);
    EXPECT_EQ(known.find("W1"), KnownWords::Answer::Unknown);
}

}  // namespace
}  // namespace tarvex
