#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <stdexcept>
#include <numeric>

#include "router/expert_router.h"

namespace tarvex {
namespace {

const RouterState& builtin() {
    static const RouterState table = parse_router_state(embedded_router_state);
    return table;
}

int32_t row_sum(const RouterState& table, int row) {
    return std::accumulate(table[row].begin(), table[row].end(), 0);
}

TEST(PredictExpert, BuiltinTable) {
    // Every row predicts itself but for these: 1, 2 and 4 fall back to
    // expert 0, 15 and 16 follow their largest count, 31 goes to 1.
    std::vector<int> expected(32);
    std::iota(expected.begin(), expected.end(), 0);
    expected[1] = expected[2] = expected[4] = 0;
    expected[15] = 16;
    expected[16] = 0;  // 0, 2, 4 and 15 tie at 2: the lowest wins
    expected[31] = 1;
    for (int previous = 0; previous < 32; ++previous)
        EXPECT_EQ(predict_expert(builtin(), previous), expected[previous]) << previous;
}

TEST(PredictExpert, OwnEntryWinsATie) {
    RouterState table(32, std::vector<int32_t>(32, 1));
    table[9][3] = 5;
    table[9][9] = 5;
    table[9][20] = 5;
    EXPECT_EQ(predict_expert(table, 9), 9);
    table[9][9] = 4;
    EXPECT_EQ(predict_expert(table, 9), 3);
}

TEST(UpdateRouter, RowOfOnesRescalesOnThe97thTransition) {
    RouterState table(32, std::vector<int32_t>(32, 1));
    for (int i = 0; i < 96; ++i) update_router(table, 7, 5);
    EXPECT_EQ(table[7][5], 97);
    EXPECT_EQ(row_sum(table, 7), 128);

    update_router(table, 7, 5);
    std::vector<int32_t> expected(32, 1);
    expected[5] = 49;
    EXPECT_EQ(table[7], expected);
    EXPECT_EQ(row_sum(table, 7), 80);
    for (int row = 0; row < 32; ++row) {
        if (row != 7) {
            EXPECT_EQ(table[row], std::vector<int32_t>(32, 1)) << row;
        }
    }
}

TEST(UpdateRouter, BuiltinRowZeroRescalesOnThe67thUpdate) {
    RouterState table = builtin();
    for (int update = 1; update <= 66; ++update) {
        update_router(table, 0, 2);
        ASSERT_EQ(row_sum(table, 0), 62 + update);
    }
    update_router(table, 0, 2);
    EXPECT_EQ(table[0][0], 8);
    EXPECT_EQ(table[0][2], (9 + 67) / 2);
    EXPECT_EQ(table[0][4], 1);
    EXPECT_EQ(table[0][16], 2);
    EXPECT_EQ(row_sum(table, 0), 8 + 38 + 1 + 2 + 1 + 27);  // 27 ones
}

TEST(UpdateRouter, HalvingKeepsEveryCountAtLeastOne) {
    RouterState table(32, std::vector<int32_t>(32, 1));
    const std::vector<int32_t> before{0, -3, 1, 2, 3, 4, 5, 150};
    std::copy(before.begin(), before.end(), table[3].begin());
    update_router(table, 3, 7);  // the row sums to 187 after the increment
    const std::vector<int32_t> after{1, 1, 1, 1, 1, 2, 2, 75};
    EXPECT_TRUE(std::equal(after.begin(), after.end(), table[3].begin()));
    EXPECT_EQ(table[3][31], 1);
}

TEST(UpdateRouter, LargestCountDoesNotOverflow) {
    // Only a table read from a file can hold such counts.
    RouterState table(32, std::vector<int32_t>(32, 1));
    table[0][0] = std::numeric_limits<int32_t>::max();
    update_router(table, 0, 0);
    EXPECT_EQ(table[0][0], 1 << 30);
}

}  // namespace
}  // namespace tarvex

namespace tarvex {
namespace {

// The codec's flat table must make exactly the predictions of the plain
// functions, through rescales, ties and counts a file could hold.
TEST(RouterTable, AgreesWithPredictAndUpdate) {
    std::mt19937 random(7);
    for (int round = 0; round < 20; ++round) {
        RouterState state = parse_router_state(embedded_router_state);
        if (round % 2 == 1) {
            for (auto& row : state) {
                for (auto& count : row) count = static_cast<int32_t>(random() % 5) - 1;  // -1..3
            }
            state[3][7] = std::numeric_limits<int32_t>::max();
        }
        RouterTable table(state);
        int previous = 0;
        for (int step = 0; step < 20'000; ++step) {
            ASSERT_EQ(table.predict(previous), predict_expert(state, previous)) << round << " " << step;
            // Skewed like text: a few experts most of the time.
            const int current = random() % 4 ? static_cast<int>(random() % 3) : static_cast<int>(random() % 32);
            table.update(previous, current);
            update_router(state, previous, current);
            previous = current;
        }
    }
    EXPECT_THROW(RouterTable(RouterState(32, std::vector<int32_t>(31, 1))), std::invalid_argument);
}

}  // namespace
}  // namespace tarvex
