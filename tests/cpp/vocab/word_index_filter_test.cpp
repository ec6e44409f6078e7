// The filter in front of the word index and its inline key comparison may
// only make lookups cheaper: every key is still found with its id, and a
// miss is still a miss.

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "vocab/key_filter.h"
#include "vocab/short_bytes_equal.h"
#include "vocab/vocabulary.h"
#include "vocab/word_index.h"

namespace tarvex {
namespace {

Vocabulary build(const std::string& list) {
    std::ostringstream log;
    return build_vocabulary(list, "test list", log);
}

// Keys of every length from 1 to 40 bytes, phrases among them, all sharing
// prefixes and suffixes so that only the inline comparison tells some apart.
std::string generated_list() {
    std::string list;
    for (int i = 0; i < 3000; ++i) {
        const std::string number = std::to_string(i);
        list += std::string(1 + i % 40, static_cast<char>('a' + i % 26)) + number.substr(0, 1) + "\n";
        list += "of the " + number + "\n";
        list += std::string(i % 37, 'x') + number + "\n";
    }
    return list;
}

// Replays the index's own rule (in id order, a later id wins) on a plain map
// and holds the index to it, for every key and for near misses of each.
void expect_found_as_assigned(const Vocabulary& vocabulary) {
    std::unordered_map<std::string, int32_t> expected;
    for (std::size_t id = 0; id < vocabulary.id_to_word.size(); ++id) {
        expected[vocabulary.id_to_word[id]] = static_cast<int32_t>(id);
    }
    const WordIndex& index = vocabulary.word_to_id;
    ASSERT_EQ(index.size(), expected.size());
    for (const auto& [key, id] : expected) {
        ASSERT_EQ(index.find(key), id) << key;
        for (std::string miss : {key + "s", key + '\0', key.substr(0, key.size() - 1), "q" + key}) {
            const auto known = expected.find(miss);
            ASSERT_EQ(index.find(miss), known == expected.end() ? WordIndex::not_found : known->second) << miss;
        }
    }
}

TEST(WordIndexFilter, EveryKeyIsFoundWithItsIdAndNearMissesAreNot) {
    std::ostringstream log;
    expect_found_as_assigned(load_vocabulary("", log));  // the built-in list
    expect_found_as_assigned(build(generated_list()));
}

TEST(WordIndexFilter, NoFalseNegativesAndFewFalsePositivesAtTheBuiltInSize) {
    // The built-in vocabulary's load: 63k keys in a table of 131072 slots.
    KeyFilter filter(KeyFilter::blocks_for_slots(131072));
    EXPECT_EQ(filter.size_in_bytes(), 128u * 1024);
    std::mt19937_64 random(7);
    std::vector<uint64_t> keys(63'000);
    for (uint64_t& key : keys) key = random();
    for (const uint64_t key : keys) filter.add(key);
    for (const uint64_t key : keys) ASSERT_TRUE(filter.may_contain(key));
    constexpr int misses = 1'000'000;
    int passed = 0;
    for (int i = 0; i < misses; ++i) passed += filter.may_contain(random());
    // About 0.7%; a filter letting through several percent would be broken.
    EXPECT_LT(passed, misses * 2 / 100);
}

TEST(SameBytes, EveryLengthAndEveryPlaceOfADifference) {
    std::string a;
    for (int i = 0; i < 40; ++i) a += static_cast<char>('A' + i);
    for (std::size_t n = 0; n <= a.size(); ++n) {
        std::string b = a;
        EXPECT_TRUE(same_bytes(a.data(), b.data(), n)) << n;
        for (std::size_t at = 0; at < n; ++at) {
            b = a;
            b[at] ^= 0x20;
            EXPECT_FALSE(same_bytes(a.data(), b.data(), n)) << n << " " << at;
        }
        // Bytes past the length do not count.
        b = a;
        if (n < b.size()) b[n] = '!';
        EXPECT_TRUE(same_bytes(a.data(), b.data(), n)) << n;
    }
}

}  // namespace
}  // namespace tarvex
