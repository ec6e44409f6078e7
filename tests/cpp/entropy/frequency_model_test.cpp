#include <gtest/gtest.h>

#include <climits>
#include <random>
#include <vector>

#include "entropy/frequency_model.h"

// The scalar build exists to run the plain versions of the block loops.
#if defined(TARVEX_SCALAR) && defined(__SSE2__)
#error "the scalar build still compiles the SSE2 code"
#endif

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

TEST(FrequencyModel, RejectsEmptyAlphabetZeroCountsAndOverflowingTotals) {
    EXPECT_THROW(FrequencyModel(0), std::invalid_argument);
    EXPECT_THROW(FrequencyModel(std::vector<int32_t>{}), std::invalid_argument);
    EXPECT_THROW(FrequencyModel(std::vector<int32_t>{3, 0}), std::invalid_argument);
    // A total of INT32_MAX could overflow at the next update.
    EXPECT_THROW(FrequencyModel(std::vector<int32_t>{INT32_MAX - 1, 1}), std::invalid_argument);
    EXPECT_THROW(FrequencyModel(std::vector<int32_t>{INT32_MAX, INT32_MAX}), std::invalid_argument);
    FrequencyModel largest({INT32_MAX - 2, 1});
    EXPECT_EQ(largest.total(), INT32_MAX - 1);
    largest.update(1);
    EXPECT_EQ(frequencies_of(largest), (std::vector<int32_t>{(INT32_MAX - 2) / 2 | 1, 1}));
}

// The symbol that owns a slot, found the slow and obvious way.
int owner_of(const FrequencyModel& model, uint32_t slot) {
    int symbol = 0;
    while (symbol + 1 < model.size() && model.cumulative(symbol + 1) <= static_cast<int64_t>(slot)) ++symbol;
    return symbol;
}

// Alphabets on both sides of the block size and of the search limits, each
// updated well past several rescales, which also moves the padding after the
// total: every slot must still find its owner.
TEST(FrequencyModel, SymbolAtAgreesWithTheSumsThroughUpdatesAndRescales) {
    std::mt19937 random(7);
    for (int size : {1, 2, 3, 4, 5, 7, 8, 31, 32, 33, 35, 36, 37, 256, 300}) {
        FrequencyModel model(size);
        for (int round = 0; round < 6; ++round) {
            for (int i = 0; i < 9000; ++i) {
                // Mostly low symbols, as the codec's models see them.
                const auto r = static_cast<int>(random() % static_cast<unsigned>(size));
                model.update(random() % 3 ? r / 4 : r);
            }
            ASSERT_LT(model.total(), FrequencyModel::rescale_threshold);
            ASSERT_EQ(model.cumulative(0), 0);
            for (uint32_t slot = 0; slot < static_cast<uint32_t>(model.total()); ++slot) {
                ASSERT_EQ(model.symbol_at(slot), owner_of(model, slot)) << "size " << size << " slot " << slot;
                ASSERT_EQ(model.symbol_below_total(slot), owner_of(model, slot));
            }
            for (uint32_t past : {static_cast<uint32_t>(model.total()), uint32_t{0xffffffff}}) {
                EXPECT_EQ(model.symbol_at(past), size - 1) << "a slot past the total gives the last symbol";
            }
        }
    }
    FrequencyModel big({40000, 3, 5});  // above the threshold until its first update
    const std::pair<uint32_t, int> cases[] = {{0, 0}, {39999, 0}, {40000, 1}, {40003, 2}, {40007, 2}, {40008, 2}};
    for (auto [slot, symbol] : cases) EXPECT_EQ(big.symbol_at(slot), symbol) << slot;
    // Small and large alphabets with totals in the millions: the first and
    // last slot of every symbol.
    for (int size : {20, 40, 300}) {
        std::vector<int32_t> counts;
        for (int s = 0; s < size; ++s) counts.push_back(1000 * (s % 7 + 1) + s);
        const FrequencyModel wide(counts);
        for (int s = 0; s < size; ++s) {
            ASSERT_EQ(wide.symbol_at(static_cast<uint32_t>(wide.cumulative(s))), s) << size;
            ASSERT_EQ(wide.symbol_at(static_cast<uint32_t>(wide.cumulative(s + 1) - 1)), s) << size;
        }
    }
}

// The codec copies its starting models for every call; a copy, with its
// sums inside the object or not, must not share them with the original,
// and a moved model must find its sums where they now are.
TEST(FrequencyModel, CopiesAreIndependentAndMovesKeepTheSums) {
    for (int size : {4, 256}) {
        FrequencyModel original(size);
        const FrequencyModel copy = original;
        original.update(0);
        FrequencyModel assigned(1);
        assigned = copy;
        EXPECT_EQ(copy.total(), size) << size;
        EXPECT_EQ(assigned.cumulative(size), size);
        EXPECT_EQ(original.total(), size + 1);

        FrequencyModel moved = std::move(original);
        FrequencyModel move_assigned(1);
        move_assigned = std::move(assigned);
        moved.update(size - 1);
        move_assigned.update(size - 1);
        EXPECT_EQ(moved.total(), size + 2);
        EXPECT_EQ(moved.frequency(0), 2);
        EXPECT_EQ(move_assigned.frequency(size - 1), 2);
        EXPECT_EQ(move_assigned.symbol_at(static_cast<uint32_t>(size)), size - 1);
    }
}

// restore_fixed<n> copies only the sums where both models have n symbols,
// so a model that was updated through rescales must come back exactly as
// the start, in every layout; a model of another size takes a whole copy.
template <int symbol_count>
void expect_restored(int own_size, int start_size) {
    std::vector<int32_t> counts(static_cast<std::size_t>(start_size));
    for (std::size_t i = 0; i < counts.size(); ++i) counts[i] = 1 + static_cast<int32_t>(i % 5);
    const FrequencyModel start(counts);
    FrequencyModel model(own_size);
    std::mt19937 random(static_cast<uint32_t>(own_size));
    for (int i = 0; i < 3 * FrequencyModel::rescale_threshold; ++i) model.update(static_cast<int>(random() % 3));
    model.restore_fixed<symbol_count>(start);
    EXPECT_EQ(model.size(), start_size) << symbol_count << ": " << own_size << " from " << start_size;
    EXPECT_EQ(frequencies_of(model), counts) << symbol_count << ": " << own_size << " from " << start_size;
    EXPECT_EQ(cumulative_of(model), cumulative_of(start)) << symbol_count;
    model.update(start_size - 1);
    EXPECT_EQ(model.frequency(start_size - 1), counts.back() + 1) << "the restored model counts on its own";
    EXPECT_EQ(start.frequency(start_size - 1), counts.back());
}

TEST(FrequencyModel, RestoredFromAStartModelAsACopyWouldBe) {
    expect_restored<3>(3, 3);
    expect_restored<4>(4, 4);
    expect_restored<16>(16, 16);
    expect_restored<32>(32, 32);
    expect_restored<256>(256, 256);
    expect_restored<100>(100, 100);
    expect_restored<4>(4, 7);      // the start has another size
    expect_restored<256>(32, 256);  // so has the model
}

}  // namespace
}  // namespace tarvex
