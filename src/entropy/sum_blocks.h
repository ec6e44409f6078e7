#pragma once
// The two loops over a model's running sums, in blocks of four.
//
// The decoder runs both for nearly every symbol. Counting the sums at or
// below a slot has no branch that depends on the data, where a search would
// mispredict on every other symbol; and because both loops touch the same
// aligned blocks, the next count reads each block straight from the store
// that updated it instead of waiting for several narrower stores to merge.
// On x86-64 they use SSE2, which every such processor has.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace tarvex {

inline constexpr int sum_block_size = 4;

// How many of sums[0..count) are at or below `value`. `count` is a multiple
// of the block size; `value` is below INT32_MAX.
inline int count_sums_at_or_below(const int32_t* sums, int count, int32_t value) {
#if defined(__SSE2__)
    // sum <= value is value + 1 > sum, which the signed compare gives as -1.
    const __m128i bound = _mm_set1_epi32(value + 1);
    __m128i negative_counts = _mm_setzero_si128();
    for (int i = 0; i < count; i += sum_block_size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
        negative_counts = _mm_add_epi32(negative_counts, _mm_cmpgt_epi32(bound, block));
    }
    negative_counts = _mm_add_epi32(negative_counts, _mm_shuffle_epi32(negative_counts, 0x4e));
    negative_counts = _mm_add_epi32(negative_counts, _mm_shuffle_epi32(negative_counts, 0xb1));
    return -_mm_cvtsi128_si32(negative_counts);
#else
    int at_or_below = 0;
    for (int i = 0; i < count; ++i) at_or_below += sums[i] <= value ? 1 : 0;
    return at_or_below;
#endif
}

// Adds 1 to sums[symbol + 1 .. count), whole blocks at a time from the one
// holding symbol + 1. `count` is a multiple of the block size.
inline void add_one_above(int32_t* sums, int count, int symbol) {
    int first = (symbol + 1) / sum_block_size * sum_block_size;
#if defined(__SSE2__)
    if (first >= count) return;
    auto* block = reinterpret_cast<__m128i*>(sums + first);
    // The first block only from symbol + 1 on: subtracting the -1 of the compare adds one.
    const __m128i index = _mm_setr_epi32(first, first + 1, first + 2, first + 3);
    _mm_storeu_si128(block, _mm_sub_epi32(_mm_loadu_si128(block), _mm_cmpgt_epi32(index, _mm_set1_epi32(symbol))));
    const __m128i ones = _mm_set1_epi32(1);
    for (first += sum_block_size; first < count; first += sum_block_size) {
        block = reinterpret_cast<__m128i*>(sums + first);
        _mm_storeu_si128(block, _mm_add_epi32(_mm_loadu_si128(block), ones));
    }
#else
    for (int i = first; i < count; ++i) sums[i] += i > symbol ? 1 : 0;
#endif
}

}  // namespace tarvex
