#pragma once
// The two loops over a model's tail sums, in blocks of four.
//
// The decoder runs both for nearly every symbol. Counting the sums above a
// value has no branch that depends on the data, where a search would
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
#if defined(__SSE2__)
static_assert(sum_block_size * sizeof(int32_t) == sizeof(__m128i), "a block is one SSE2 register");

// The counts kept as the compares give them, -1 for each sum above: the
// total of the four lanes, negated.
[[gnu::always_inline]] inline int lanes_below_zero_total(__m128i negative_counts) {
    negative_counts = _mm_add_epi32(negative_counts, _mm_shuffle_epi32(negative_counts, 0x4e));
    negative_counts = _mm_add_epi32(negative_counts, _mm_shuffle_epi32(negative_counts, 0xb1));
    return -_mm_cvtsi128_si32(negative_counts);
}
#endif

// What count_sums_above_and_add_one does, one sum at a time: the plain
// version of both of its forms.
[[gnu::always_inline]] inline int count_sums_above_and_add_one_plain(int32_t* sums, int count, int32_t value) {
    int above = 0;
    for (int i = 0; i < count; ++i) {
        if (sums[i] > value) {
            sums[i] += 1;
            ++above;
        }
    }
    return above;
}

// How many of sums[0..count) are above `value`. `count` is a multiple of
// the block size.
inline int count_sums_above(const int32_t* sums, int count, int32_t value) {
#if defined(__SSE2__)
    const __m128i bound = _mm_set1_epi32(value);
    __m128i negative_counts = _mm_setzero_si128();  // the compare gives -1 for each sum above
    for (int i = 0; i < count; i += sum_block_size) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i));
        negative_counts = _mm_add_epi32(negative_counts, _mm_cmpgt_epi32(block, bound));
    }
    return lanes_below_zero_total(negative_counts);
#else
    int above = 0;
    for (int i = 0; i < count; ++i) above += sums[i] > value ? 1 : 0;
    return above;
#endif
}

// Adds 1 to sums[0..last], whole blocks at a time up to the one holding `last`.
inline void add_one_up_to(int32_t* sums, int last) {
#if defined(__SSE2__)
    const int last_block = last & -sum_block_size;  // `last` is a symbol, never negative
    const __m128i ones = _mm_set1_epi32(1);
    for (int first = 0; first < last_block; first += sum_block_size) {
        auto* block = reinterpret_cast<__m128i*>(sums + first);
        _mm_storeu_si128(block, _mm_add_epi32(_mm_loadu_si128(block), ones));
    }
    // The last block only up to `last`: subtracting the compare's -1 adds one.
    auto* block = reinterpret_cast<__m128i*>(sums + last_block);
    const __m128i index = _mm_setr_epi32(last_block, last_block + 1, last_block + 2, last_block + 3);
    const __m128i in_range = _mm_cmpgt_epi32(_mm_set1_epi32(last + 1), index);
    _mm_storeu_si128(block, _mm_sub_epi32(_mm_loadu_si128(block), in_range));
#else
    for (int i = 0; i <= last; ++i) sums[i] += 1;
#endif
}

// Adds 1 to sums[0..last] by passing over all `count` sums (a multiple of
// the block size). For a small table this is quicker than add_one_up_to:
// the loop runs the same number of times for every symbol of a model, so it
// never mispredicts where the symbol's block ends.
inline void add_one_through_all(int32_t* sums, int count, int last) {
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi32(last + 1);
    __m128i index = _mm_setr_epi32(0, 1, 2, 3);
    const __m128i step = _mm_set1_epi32(sum_block_size);
    for (int first = 0; first < count; first += sum_block_size) {
        auto* block = reinterpret_cast<__m128i*>(sums + first);
        // Subtracting the compare's -1 adds one.
        _mm_storeu_si128(block, _mm_sub_epi32(_mm_loadu_si128(block), _mm_cmpgt_epi32(limit, index)));
        index = _mm_add_epi32(index, step);
    }
#else
    for (int i = 0; i < count; ++i) sums[i] += i <= last ? 1 : 0;
#endif
}

// The same two loops over a table of a size known when compiling: the
// loops are unrolled and have no end to mispredict, and the count adds its
// blocks in two halves so that its sum is not one long chain.
template <int count>
[[gnu::always_inline]] inline int count_sums_above_fixed(const int32_t* sums, int32_t value) {
    static_assert(count % sum_block_size == 0);
#if defined(__SSE2__)
    const __m128i bound = _mm_set1_epi32(value);
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int i = 0; i < count; i += 2 * sum_block_size) {
        even = _mm_add_epi32(even, _mm_cmpgt_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sums + i)), bound));
        if (i + sum_block_size < count) {
            const auto* next = reinterpret_cast<const __m128i*>(sums + i + sum_block_size);
            odd = _mm_add_epi32(odd, _mm_cmpgt_epi32(_mm_loadu_si128(next), bound));
        }
    }
    return lanes_below_zero_total(_mm_add_epi32(even, odd));
#else
    return count_sums_above(sums, count, value);
#endif
}

// Counts the sums above `value` and adds one to each of them, in one pass
// over a table of `count` sums (a multiple of the block size). Tail sums
// fall from the first on and end in zeros, so those above a value are a
// run from the start, and they are just the sums that an update of the
// symbol the count finds adds to: the search and the update then share
// each block's load and compare.
template <int count>
[[gnu::always_inline]] inline int count_sums_above_and_add_one_fixed(int32_t* sums, int32_t value) {
    static_assert(count % sum_block_size == 0);
#if defined(__SSE2__)
    const __m128i bound = _mm_set1_epi32(value);
    __m128i even = _mm_setzero_si128();
    __m128i odd = _mm_setzero_si128();
#pragma GCC unroll 16
    for (int i = 0; i < count; i += sum_block_size) {
        auto* block = reinterpret_cast<__m128i*>(sums + i);
        const __m128i sums_of_block = _mm_loadu_si128(block);
        const __m128i above = _mm_cmpgt_epi32(sums_of_block, bound);  // -1 for each sum above
        _mm_storeu_si128(block, _mm_sub_epi32(sums_of_block, above));
        if ((i / sum_block_size) % 2 == 0) {
            even = _mm_add_epi32(even, above);
        } else {
            odd = _mm_add_epi32(odd, above);
        }
    }
    return lanes_below_zero_total(_mm_add_epi32(even, odd));
#else
    return count_sums_above_and_add_one_plain(sums, count, value);
#endif
}

// count_sums_above_and_add_one_fixed for a table whose size is known only
// when running (a multiple of the block size).
inline int count_sums_above_and_add_one(int32_t* sums, int count, int32_t value) {
#if defined(__SSE2__)
    const __m128i bound = _mm_set1_epi32(value);
    __m128i negative_counts = _mm_setzero_si128();
    for (int i = 0; i < count; i += sum_block_size) {
        auto* block = reinterpret_cast<__m128i*>(sums + i);
        const __m128i sums_of_block = _mm_loadu_si128(block);
        const __m128i above = _mm_cmpgt_epi32(sums_of_block, bound);  // -1 for each sum above
        _mm_storeu_si128(block, _mm_sub_epi32(sums_of_block, above));
        negative_counts = _mm_add_epi32(negative_counts, above);
    }
    return lanes_below_zero_total(negative_counts);
#else
    return count_sums_above_and_add_one_plain(sums, count, value);
#endif
}

// Adds one to all `count` sums (a multiple of the block size).
template <int count>
[[gnu::always_inline]] inline void add_one_to_all_fixed(int32_t* sums) {
    static_assert(count % sum_block_size == 0);
#if defined(__SSE2__)
    const __m128i ones = _mm_set1_epi32(1);
#pragma GCC unroll 16
    for (int first = 0; first < count; first += sum_block_size) {
        auto* block = reinterpret_cast<__m128i*>(sums + first);
        _mm_storeu_si128(block, _mm_add_epi32(_mm_loadu_si128(block), ones));
    }
#else
    for (int i = 0; i < count; ++i) sums[i] += 1;
#endif
}

template <int count>
[[gnu::always_inline]] inline void add_one_through_all_fixed(int32_t* sums, int last) {
    static_assert(count % sum_block_size == 0);
#if defined(__SSE2__)
    const __m128i limit = _mm_set1_epi32(last + 1);
#pragma GCC unroll 16
    for (int first = 0; first < count; first += sum_block_size) {
        auto* block = reinterpret_cast<__m128i*>(sums + first);
        const __m128i index = _mm_setr_epi32(first, first + 1, first + 2, first + 3);
        _mm_storeu_si128(block, _mm_sub_epi32(_mm_loadu_si128(block), _mm_cmpgt_epi32(limit, index)));
    }
#else
    add_one_through_all(sums, count, last);
#endif
}

}  // namespace tarvex
