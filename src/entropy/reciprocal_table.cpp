/*
 * Precomputes the rounded-up multipliers with which divide() turns a division into a
 * multiplication and shift.
 */
#include "entropy/reciprocal_table.h"

namespace tarvex {

ReciprocalTable::ReciprocalTable() {
    __extension__ using Wide = unsigned __int128;
    for (uint32_t divisor = 2; divisor <= largest_divisor; ++divisor) {
        // For divisor 10, bit_width(9) is 4, so the power is 2^67.
        const Wide power = Wide{1} << (63 + std::bit_width(divisor - 1));
        // Below 2^64 because divisor > 2^(l - 1); see the header.
        multipliers_[divisor] = static_cast<uint64_t>((power + divisor - 1) / divisor);
    }
}

const ReciprocalTable& shared_reciprocal_table() {
    static const ReciprocalTable table;
    return table;
}

}  // namespace tarvex
