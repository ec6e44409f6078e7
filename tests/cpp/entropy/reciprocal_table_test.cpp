#include <gtest/gtest.h>

#include <random>

#include "entropy/reciprocal_table.h"

namespace tarvex {
namespace {

TEST(ReciprocalTable, CoversTheTotalsOfAdaptiveModels) {
    const std::pair<uint64_t, bool> cases[] = {
        {0, false}, {1, false}, {2, true}, {3, true}, {16382, true}, {16383, true}, {16384, false},
        {uint64_t{1} << 32, false}};
    for (auto [divisor, covered] : cases) EXPECT_EQ(ReciprocalTable::covers(divisor), covered) << divisor;
}

// Every divisor, against the dividends where a rounding error would show
// first: next to multiples of the divisor, and at the top of the range.
TEST(ReciprocalTable, DividesExactlyBelowTwoToThe63) {
    const ReciprocalTable& table = shared_reciprocal_table();
    std::mt19937_64 random(99);
    constexpr uint64_t top = ReciprocalTable::dividend_limit - 1;
    for (uint32_t d = 2; d <= ReciprocalTable::largest_divisor; ++d) {
        const uint64_t last_multiple = top - top % d;
        const uint64_t dividends[] = {0, 1, d - 1, d, d + 1, uint64_t{1} << 31, (uint64_t{1} << 31) - 1,
                                      top, last_multiple, last_multiple - 1, last_multiple - d,
                                      random() >> 1, random() >> (1 + random() % 63)};
        for (uint64_t n : dividends) {
            const QuotientAndRemainder split = table.divide(n, d);
            ASSERT_EQ(split.quotient, n / d) << n << " / " << d;
            ASSERT_EQ(split.remainder, n % d) << n << " % " << d;
        }
    }
}

}  // namespace
}  // namespace tarvex
