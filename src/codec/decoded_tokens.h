#pragma once
// What a repeat needs of the tokens decoded so far: each token's length
// (word and separator), its word's length, its expert for the router, and
// where every block of block_size tokens begins in the output. Tokens follow
// one another in the output with no gap, so a token's place is its block's
// begin plus the lengths before it in the block: five bytes a token, kept
// apart so that the lengths of a block lie side by side.
//
// A vocabulary word's expert is known from the start when the experts
// follow the ids; any other word's is looked up once a repeat needs it and
// kept, so that copies of copies do not look the same word up again.
//
// The arrays are written before they are read and never zero-filled, and
// they keep their room from one text to the next: a decoder workspace holds
// one of these, and a caller that decodes many short texts allocates them
// once.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "vocab/token_length_limit.h"

namespace tarvex {

// An array whose elements are left unset until written, and whose room
// only ever grows by an exact amount (no doubling of its own).
template <typename T>
class UnfilledArray {
public:
    std::size_t capacity() const { return capacity_; }
    T* data() { return elements_.get(); }
    const T* data() const { return elements_.get(); }
    // Room for `capacity` elements, keeping the first `kept`. The old array
    // is freed only after the copy, so growing briefly holds both.
    void grow_to(std::size_t capacity, std::size_t kept) {
        auto grown = std::make_unique_for_overwrite<T[]>(capacity);
        if (kept > 0) std::memcpy(grown.get(), elements_.get(), kept * sizeof(T));
        elements_ = std::move(grown);
        capacity_ = capacity;
    }
    // Gives the room back.
    void release() {
        elements_.reset();
        capacity_ = 0;
    }

private:
    std::unique_ptr<T[]> elements_;
    std::size_t capacity_ = 0;
};

class DecodedTokens {
public:
    static constexpr std::size_t block_size = 16;
    static_assert(block_size == 16, "begin_of sums the lengths of one block of sixteen");

    // Starts a text: no tokens, room for `expected` of them, and growth
    // capped at room for `most`, the count the header claims, which a valid
    // stream cannot pass. Room left from an earlier text is kept when it
    // suffices; room far beyond what this text may use is given back, so
    // that one long text does not pin its arrays to every later one.
    void start(std::size_t expected, std::size_t most) {
        count_ = 0;
        most_ = round_up_to_block(most);
        const std::size_t wanted = round_up_to_block(std::min(expected, most));
        if (lengths_.capacity() > most_ && lengths_.capacity() > wanted + released_above) release();
        if (lengths_.capacity() < wanted) resize_storage(wanted);
    }
    std::size_t size() const { return count_; }

    // `begin`: where the token's word starts in the output. A decoded word
    // and a separator are each at most max_token_bytes (the length model
    // carries no more, and the vocabulary refuses longer entries), so their
    // sum fits.
    static_assert(2 * max_token_bytes <= UINT16_MAX, "a token's word and separator lengths must add up within 16 bits");
    void push_back(uint16_t word_length, uint16_t separator_length, int8_t expert, uint64_t begin) {
        if (count_ % block_size == 0) add_block(begin);
        lengths_.data()[count_] = static_cast<uint16_t>(word_length + separator_length);
        word_lengths_.data()[count_] = word_length;
        experts_.data()[count_] = expert;
        ++count_;
    }

    std::size_t length(std::size_t index) const { return lengths_.data()[index]; }
    std::size_t word_length(std::size_t index) const { return word_lengths_.data()[index]; }
    int8_t& expert(std::size_t index) { return experts_.data()[index]; }

    // Where token `index` (one already pushed) begins in the output.
    uint64_t begin_of(std::size_t index) const {
        const std::size_t block = index / block_size;
        const std::size_t before = index % block_size;
        return block_begins_.data()[block] + sum_of_first(lengths_.data() + block * block_size, before);
    }

    // Gives all room back.
    void release() {
        lengths_.release();
        word_lengths_.release();
        experts_.release();
        block_begins_.release();
    }

private:
    // Room kept from an earlier text beyond what this one may use, in tokens.
    static constexpr std::size_t released_above = std::size_t{1} << 16;

    static std::size_t round_up_to_block(std::size_t count) { return (count + block_size - 1) / block_size * block_size; }

    // The sum of lengths[0..count) for a count below 16, reading all sixteen
    // (the block is whole in storage, though its tail may be unset: those
    // lanes are masked before they are added). A loop that stopped at the
    // count would mispredict its end nearly every time, and a repeat asks
    // this for every run it copies.
    static uint64_t sum_of_first(const uint16_t* lengths, std::size_t count) {
#if defined(__SSE2__)
        const __m128i limit = _mm_set1_epi16(static_cast<int16_t>(count));
        const __m128i low_bytes = _mm_set1_epi16(0x00ff);
        const __m128i zero = _mm_setzero_si128();
        __m128i index = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
        __m128i sums = zero;
        for (int half = 0; half < 2; ++half) {
            const __m128i wanted = _mm_cmplt_epi16(index, limit);
            const __m128i values =
                _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + 8 * half)), wanted);
            // Lengths use all 16 bits: add their low and high bytes apart.
            sums = _mm_add_epi64(sums, _mm_sad_epu8(_mm_and_si128(values, low_bytes), zero));
            sums = _mm_add_epi64(sums, _mm_slli_epi64(_mm_sad_epu8(_mm_srli_epi16(values, 8), zero), 8));
            index = _mm_add_epi16(index, _mm_set1_epi16(8));
        }
        sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(sums));
#else
        uint64_t sum = 0;
        for (std::size_t i = 0; i < count; ++i) sum += lengths[i];
        return sum;
#endif
    }

    // Storage comes in whole blocks, so that begin_of may read a block in full.
    void add_block(uint64_t begin) {
        if (count_ + block_size > lengths_.capacity()) {
            resize_storage(std::max(std::min(2 * lengths_.capacity(), most_), count_ + block_size));
        }
        block_begins_.data()[count_ / block_size] = begin;
    }
    // One array at a time, so that growing holds at most one old array
    // beside the new ones.
    void resize_storage(std::size_t tokens) {
        lengths_.grow_to(tokens, count_);
        word_lengths_.grow_to(tokens, count_);
        experts_.grow_to(tokens, count_);
        block_begins_.grow_to(tokens / block_size, round_up_to_block(count_) / block_size);
    }

    std::size_t count_ = 0;
    std::size_t most_ = 0;
    UnfilledArray<uint16_t> lengths_;
    UnfilledArray<uint16_t> word_lengths_;
    UnfilledArray<int8_t> experts_;
    UnfilledArray<uint64_t> block_begins_;
};

}  // namespace tarvex
