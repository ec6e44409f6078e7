#include <gtest/gtest.h>

#include <string>

#include "vocab/word_index.h"

namespace tarvex {
namespace {

TEST(WordIndex, FindsReplacesAndGrows) {
    WordIndex index;
    EXPECT_EQ(index.find("the"), WordIndex::not_found);
    index.assign("the", 1);
    index.assign("th", 2);
    index.assign("the", 3);  // a later assignment wins
    index.assign("", 4);
    EXPECT_EQ(index.find("the"), 3);
    EXPECT_EQ(index.find("th"), 2);
    EXPECT_EQ(index.find(""), 4);
    EXPECT_EQ(index.find(std::string_view("the\0", 4)), WordIndex::not_found);
    EXPECT_EQ(index.size(), 3u);

    // Well past the first table size, without reserve: keys that share long
    // prefixes and differ only in their last byte must all stay distinct.
    for (int i = 0; i < 50'000; ++i) index.assign("a rather long shared prefix " + std::to_string(i), i);
    for (int i = 0; i < 50'000; ++i) {
        ASSERT_EQ(index.find("a rather long shared prefix " + std::to_string(i)), i);
    }
    EXPECT_EQ(index.find("a rather long shared prefix 50000"), WordIndex::not_found);
    EXPECT_EQ(index.longest_key_length(), std::string("a rather long shared prefix 49999").size());
}

}  // namespace
}  // namespace tarvex
