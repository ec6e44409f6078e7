#pragma once
// What a repeat needs of the tokens decoded so far: each token's word and
// separator lengths, its expert for the router, and where every block of
// block_size tokens begins in the output. Tokens follow one another in the
// output with no gap, so a token's place is its block's begin plus the
// lengths before it in the block.
//
// A text of short tokens holds several times its own size in these records,
// so they are kept small: the two lengths take a byte each, side by side,
// and a token whose word or separator is long_length bytes or more has both
// bytes set to long_length and its lengths kept apart, in order of token.
// With the expert's byte and the block's begin, that is three and a half
// bytes a token, and eight more for a long token, which holds 255 bytes of
// text at least.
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
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "codec/unfilled_array.h"
#include "vocab/token_length_limit.h"

namespace tarvex {

class DecodedTokens {
public:
    static constexpr std::size_t block_size = 16;
    static_assert(block_size == 16, "begin_of sums the lengths of one block of sixteen");
    // A word or separator of this many bytes or more is a long token's.
    static constexpr uint8_t long_length = 255;

    // Starts a text: no tokens, room for `expected` of them, and growth
    // capped at room for `most`, the count the header claims, which a valid
    // stream cannot pass. Room left from an earlier text is kept when it
    // suffices; room far beyond what this text may use is given back, so
    // that one long text does not pin its arrays to every later one.
    void start(std::size_t expected, std::size_t most) {
        count_ = 0;
        most_ = round_up_to_block(most);
        long_tokens_.clear();
        if (long_tokens_.capacity() > released_above / 16) std::vector<LongToken>().swap(long_tokens_);
        const std::size_t wanted = round_up_to_block(std::min(expected, most));
        if (experts_.capacity() > most_ && experts_.capacity() > wanted + released_above) release();
        if (experts_.capacity() < wanted) resize_storage(wanted);
    }
    std::size_t size() const { return count_; }

    // A decoded word and a separator are each at most max_token_bytes (the
    // length model carries no more, and the vocabulary refuses longer entries).
    static_assert(max_token_bytes <= UINT16_MAX, "a long token's lengths are kept in 16 bits each");

    // `begin`: where the token's word starts in the output. Both here and in
    // push_copy the members are read before anything is written: a byte
    // written through a char pointer could be any object, and would make the
    // compiler read them all again after it.
    void push_back(uint16_t word_length, uint16_t separator_length, int8_t expert, uint64_t begin) {
        if (count_ % block_size == 0) add_block(begin);
        const std::size_t count = count_;
        uint8_t* const lengths = lengths_.data() + 2 * count;
        int8_t* const experts = experts_.data();
        if (word_length < long_length && separator_length < long_length) [[likely]] {
            const uint8_t pair[2] = {static_cast<uint8_t>(word_length), static_cast<uint8_t>(separator_length)};
            std::memcpy(lengths, pair, 2);
        } else {
            push_long(word_length, separator_length);
        }
        experts[count] = expert;
        count_ = count + 1;
    }

    // Appends a copy of token `source` (one already pushed) that begins at
    // `begin` in the output, with `expert`; returns its length.
    std::size_t push_copy(std::size_t source, int8_t expert, uint64_t begin) {
        if (count_ % block_size == 0) add_block(begin);
        const std::size_t count = count_;
        uint8_t* const lengths = lengths_.data();
        int8_t* const experts = experts_.data();
        const uint8_t word = lengths[2 * source];
        std::size_t length = std::size_t{word} + lengths[2 * source + 1];
        if (word == long_length) [[unlikely]] {
            const LongToken copied = long_token(source);  // a copy: pushing may move the list
            push_long(copied.word_length, copied.separator_length);
            length = std::size_t{copied.word_length} + copied.separator_length;
        } else {
            std::memcpy(lengths + 2 * count, lengths + 2 * source, 2);
        }
        experts[count] = expert;
        count_ = count + 1;
        return length;
    }

    std::size_t word_length(std::size_t index) const {
        const uint8_t word = lengths_.data()[2 * index];
        return word != long_length ? word : long_token(index).word_length;
    }
    int8_t& expert(std::size_t index) { return experts_.data()[index]; }

    // Where token `index` (one already pushed) begins in the output.
    uint64_t begin_of(std::size_t index) const {
        const std::size_t block = index / block_size;
        const std::size_t first = block * block_size;
        const std::size_t before = index - first;
        bool long_before = false;
        uint64_t sum = sum_of_first(lengths_.data() + 2 * first, before, long_before);
        if (long_before) [[unlikely]] sum = sum_of_lengths(first, index);
        return block_begins_.data()[block] + sum;
    }

    // Gives all room back.
    void release() {
        lengths_.release();
        experts_.release();
        block_begins_.release();
        std::vector<LongToken>().swap(long_tokens_);
    }

private:
    struct LongToken {
        uint32_t index;  // tokens number below 2^31
        uint16_t word_length;
        uint16_t separator_length;
    };

    // Room kept from an earlier text beyond what this one may use, in tokens.
    static constexpr std::size_t released_above = std::size_t{1} << 16;

    static std::size_t round_up_to_block(std::size_t count) { return (count + block_size - 1) / block_size * block_size; }

    // Out of line: only tokens of long_length bytes or more come here.
    [[gnu::noinline]] void push_long(uint16_t word_length, uint16_t separator_length) {
        lengths_.data()[2 * count_] = long_length;
        lengths_.data()[2 * count_ + 1] = long_length;
        long_tokens_.push_back({static_cast<uint32_t>(count_), word_length, separator_length});
    }
    const LongToken& long_token(std::size_t index) const {
        return *std::lower_bound(long_tokens_.begin(), long_tokens_.end(), index,
                                 [](const LongToken& token, std::size_t wanted) { return token.index < wanted; });
    }
    std::size_t length(std::size_t index) const {
        const uint8_t word = lengths_.data()[2 * index];
        if (word != long_length) return std::size_t{word} + lengths_.data()[2 * index + 1];
        const LongToken& token = long_token(index);
        return std::size_t{token.word_length} + token.separator_length;
    }
    [[gnu::noinline]] uint64_t sum_of_lengths(std::size_t from, std::size_t to) const {
        uint64_t sum = 0;
        for (std::size_t i = from; i < to; ++i) sum += length(i);
        return sum;
    }

    // The sum of the first 2 * count length bytes of a block, for a count
    // below 16, reading all thirty-two (the block is whole in storage,
    // though its tail may be unset: those lanes are masked before they are
    // added), and whether a long token lies among them, whose bytes say
    // nothing of its lengths. A loop that stopped at the count would
    // mispredict its end nearly every time, and a repeat asks this for
    // every run it copies.
    static uint64_t sum_of_first(const uint8_t* lengths, std::size_t count, bool& long_before) {
#if defined(__SSE2__)
        const __m128i limit = _mm_set1_epi8(static_cast<char>(2 * count));
        const __m128i long_bytes = _mm_set1_epi8(static_cast<char>(long_length));
        const __m128i zero = _mm_setzero_si128();
        const __m128i low_index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
        const __m128i high_index = _mm_add_epi8(low_index, _mm_set1_epi8(16));
        const __m128i low = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths)),
                                          _mm_cmplt_epi8(low_index, limit));
        const __m128i high = _mm_and_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(lengths + 16)),
                                           _mm_cmplt_epi8(high_index, limit));
        long_before = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(low, long_bytes), _mm_cmpeq_epi8(high, long_bytes))) != 0;
        __m128i sums = _mm_add_epi64(_mm_sad_epu8(low, zero), _mm_sad_epu8(high, zero));
        sums = _mm_add_epi64(sums, _mm_unpackhi_epi64(sums, sums));
        return static_cast<uint64_t>(_mm_cvtsi128_si64(sums));
#else
        uint64_t sum = 0;
        for (std::size_t i = 0; i < 2 * count; ++i) {
            long_before |= lengths[i] == long_length;
            sum += lengths[i];
        }
        return sum;
#endif
    }

    // Storage comes in whole blocks, so that begin_of may read a block in full.
    void add_block(uint64_t begin) {
        if (count_ + block_size > experts_.capacity()) {
            resize_storage(std::max(std::min(2 * experts_.capacity(), most_), count_ + block_size));
        }
        block_begins_.data()[count_ / block_size] = begin;
    }
    // One array at a time, so that growing holds at most one old array
    // beside the new ones.
    void resize_storage(std::size_t tokens) {
        lengths_.grow_to(2 * tokens, 2 * count_);
        experts_.grow_to(tokens, count_);
        block_begins_.grow_to(tokens / block_size, round_up_to_block(count_) / block_size);
    }

    std::size_t count_ = 0;
    std::size_t most_ = 0;
    UnfilledArray<uint8_t> lengths_;  // a token's word length, then its separator length
    UnfilledArray<int8_t> experts_;
    UnfilledArray<uint64_t> block_begins_;
    std::vector<LongToken> long_tokens_;  // by index
};

}  // namespace tarvex
