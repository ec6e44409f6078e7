#include <gtest/gtest.h>

#include "entropy/frequency_model.h"

namespace tarvex {
namespace {

std::vector<int32_t> cumulative_of(const FrequencyModel& model) {
    std::vector<int32_t> sums;
    for (int s = 0; s <= model.size(); ++s) sums.push_back(model.cumulative(s));
    return sums;
}

std::vector<int32_t> frequencies_of(const FrequencyModel& model) {
    std::vector<int32_t> counts;
    for (int s = 0; s < model.size(); ++s) counts.push_back(model.frequency(s));
    return counts;
}

TEST(FrequencyModel, BuiltFromVectorAndUpdated) {
    FrequencyModel model({8, 1, 1, 1});
    EXPECT_EQ(model.total(), 11);
    EXPECT_EQ(cumulative_of(model), (std::vector<int32_t>{0, 8, 9, 10, 11}));
    model.update(0);
    EXPECT_EQ(frequencies_of(model), (std::vector<int32_t>{9, 1, 1, 1}));
    EXPECT_EQ(model.total(), 12);
    EXPECT_EQ(cumulative_of(model), (std::vector<int32_t>{0, 9, 10, 11, 12}));
}

TEST(FrequencyModel, UniformFromCount) {
    FrequencyModel model(256);
    for (int s = 0; s <= 256; ++s) ASSERT_EQ(model.cumulative(s), s);
    FrequencyModel single(1);
    EXPECT_EQ(cumulative_of(single), (std::vector<int32_t>{0, 1}));
    single.update(0);
    single.update(0);
    EXPECT_EQ(single.total(), 3);
}

TEST(FrequencyModel, RescalesWhenTotalReachesThreshold) {
    FrequencyModel model(256);
    for (int i = 0; i < 16126; ++i) model.update(0);
    EXPECT_EQ(model.frequency(0), 16127);
    EXPECT_EQ(model.total(), 16382);
    model.update(0);
    EXPECT_EQ(model.frequency(0), 8065);
    EXPECT_EQ(model.frequency(1), 1);
    EXPECT_EQ(model.frequency(255), 1);
    EXPECT_EQ(model.total(), 8320);
    EXPECT_EQ(model.cumulative(256), 8320);
    EXPECT_EQ(model.cumulative(2), 8066);
}

TEST(FrequencyModel, RescaleKeepsCountsOddAndPositive) {
    // Counts 1..8 after building up to the threshold with a large first count.
    FrequencyModel model({16374, 1, 2, 3, 4, 8});  // total 16392, above the threshold
    EXPECT_EQ(model.total(), 16392);               // not rescaled until an update
    model.update(0);
    EXPECT_EQ(frequencies_of(model), (std::vector<int32_t>{8187, 1, 1, 1, 3, 5}));
    EXPECT_EQ(model.total(), 8198);
}

TEST(FrequencyModel, SymbolAtFindsOwner) {
    FrequencyModel model({8, 1, 1, 1});
    const std::pair<uint32_t, int> cases[] = {{0, 0}, {7, 0}, {8, 1}, {9, 2}, {10, 3}};
    for (auto [slot, symbol] : cases) EXPECT_EQ(model.symbol_at(slot), symbol) << slot;
}

TEST(FrequencyModel, RejectsEmptyAlphabetAndZeroCounts) {
    EXPECT_THROW(FrequencyModel(0), std::invalid_argument);
    EXPECT_THROW(FrequencyModel(std::vector<int32_t>{}), std::invalid_argument);
    EXPECT_THROW(FrequencyModel(std::vector<int32_t>{3, 0}), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex
