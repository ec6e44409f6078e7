#pragma once
// Division of a coder state by a model total without a divide instruction.
//
// The decoder divides its 64-bit state by the model's total for every
// symbol, and a 64-bit hardware division takes tens of cycles. For each
// total d up to the largest an adaptive model reaches there is a multiplier
// m = ceil(2^(63 + l) / d), l = ceil(log2 d), and for every dividend n below
// 2^63 the quotient floor(n / d) equals floor(n * m / 2^(63 + l)) exactly:
// m * d exceeds 2^(63 + l) by less than d <= 2^l, so the error of the product
// stays below 1/d and never reaches the next integer. The table is built
// once, on first use, and shared by every decoder.

#include <array>
#include <bit>
#include <cstdint>

#include "entropy/frequency_model.h"

namespace tarvex {

struct QuotientAndRemainder {
    uint64_t quotient = 0;
    uint32_t remainder = 0;
};

class ReciprocalTable {
public:
    static constexpr uint32_t largest_divisor = FrequencyModel::rescale_threshold;
    // Dividends from here on need the hardware division.
    static constexpr uint64_t dividend_limit = uint64_t{1} << 63;

    ReciprocalTable();

    // True for the divisors the table holds: 2..largest_divisor. A total of
    // 1 would need a multiplier of 2^64, one bit too many.
    static bool covers(uint64_t divisor) { return divisor - 2 <= largest_divisor - 2; }

    // Exact for a divisor the table covers and a dividend below dividend_limit.
    QuotientAndRemainder divide(uint64_t dividend, uint32_t divisor) const {
        __extension__ using Product = unsigned __int128;
        const uint64_t high = static_cast<uint64_t>((Product{dividend} * multipliers_[divisor]) >> 64);
        const uint64_t quotient = high >> (std::bit_width(divisor - 1) - 1);
        return {quotient, static_cast<uint32_t>(dividend - quotient * divisor)};
    }

private:
    std::array<uint64_t, largest_divisor + 1> multipliers_{};
};

// The one table, built on the first call.
const ReciprocalTable& shared_reciprocal_table();

}  // namespace tarvex
