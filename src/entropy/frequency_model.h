#pragma once
// An adaptive table of symbol counts over the alphabet 0..n-1.
//
// Every count stays at least 1, so each slot 0..total-1 belongs to exactly
// one symbol and the coder can work with the exact, non-power-of-two total.
// When the total reaches rescale_threshold every count is halved, rounded so
// that it stays odd and positive; the model then adapts faster to recent text.
//
// Only sums are stored, in one array: for each symbol, the sum of its own
// count and those of the symbols above it (its tail sum). A count is the
// difference of two neighbours, and the decoder, which searches the sums for
// every symbol, reads and updates a single array in whole blocks. Tail sums
// rather than the running sums below each symbol, because the codec's
// symbols are mostly low ones (the usual kind, one space, short lengths):
// an update then touches a block or two at the front, not most of the array.
// The array of a small alphabet lives inside the object: every codec call
// builds its models afresh, and a short text would otherwise spend much of
// its time allocating them.
//
// A large alphabet (the byte model) is cut into groups of sixteen symbols.
// It stores the tail sums of the groups, then for each group the tail sums
// of its own symbols; a symbol's tail sum is its group-local sum plus the
// tail sum of the groups after its own. An update then adds one to a single
// group's sums and to the group sums, not to the sums of every symbol below
// it (a letter's byte value would mean some hundred of them), and a search
// counts the group sums above the bound, then the sixteen sums of that group.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "entropy/sum_blocks.h"

namespace tarvex {

class FrequencyModel {
public:
    static constexpr int32_t rescale_threshold = 16383;

    // n symbols, each with count 1.
    explicit FrequencyModel(int symbol_count);
    // Initial counts, each at least 1, adding up to less than 2^31 - 1. The
    // total is not checked against the threshold until the first update.
    explicit FrequencyModel(std::span<const int32_t> initial_frequencies);
    explicit FrequencyModel(const std::vector<int32_t>& initial_frequencies)
        : FrequencyModel(std::span<const int32_t>(initial_frequencies)) {}

    // Copies and moves point the copy at its own sums. Copying is inline:
    // every codec call copies its starting models.
    FrequencyModel(const FrequencyModel& other)
        : size_(other.size_), stored_(other.stored_), groups_(other.groups_),
          group_sums_stored_(other.group_sums_stored_), inline_sums_(other.inline_sums_),
          heap_sums_(other.heap_sums_) {
        point_at_storage();
    }
    FrequencyModel(FrequencyModel&& other) noexcept;
    FrequencyModel& operator=(const FrequencyModel& other);
    FrequencyModel& operator=(FrequencyModel&& other) noexcept;
    ~FrequencyModel() = default;

    // Counts one occurrence of the symbol. Inline: every coded symbol calls it.
    void update(int symbol) {
        if (is_large()) {
            add_one_to_large(symbol);
        } else {
            add_one_through_all(tails(), stored_, symbol);
        }
        if (total() >= rescale_threshold) rescale();
    }

    int size() const { return size_; }
    // Both layouts begin with the sum of all counts.
    int32_t total() const { return sums_[0]; }
    int32_t frequency(int symbol) const { return is_large() ? large_frequency(symbol) : small_frequency(symbol); }
    // Sum of the counts of the symbols below `symbol`; cumulative(size()) == total().
    int32_t cumulative(int symbol) const { return total() - tail_sum(symbol); }

    // The symbol s with cumulative(s) <= slot < cumulative(s + 1); for a slot
    // at or past the total, the last symbol.
    int symbol_at(uint32_t slot) const {
        return slot >= static_cast<uint32_t>(total()) ? size_ - 1 : symbol_below_total(slot);
    }
    // The same for a slot below the total, unchecked: the decoder's case.
    int symbol_below_total(uint32_t slot) const {
        // cumulative(s) <= slot is tail(s) > total - slot - 1. The total
        // always counts and the zeros from tails()[size_] on never do, so
        // the count is one past the symbol.
        const int32_t* tail = tails();
        const int32_t bound = tail[0] - static_cast<int32_t>(slot) - 1;
        if (size_ <= tiny_alphabet) return tiny_symbol_above(tail, bound);
        if (is_large()) return symbol_by_groups(bound);
        return count_sums_above(tail, stored_, bound) - 1;
    }

    // A symbol as the decoder takes it: the symbol, and its cumulative and
    // count as they were before the model counted it.
    struct TakenSymbol {
        int symbol = 0;
        int32_t cumulative = 0;
        int32_t frequency = 0;
    };

    // symbol_below_total, then update, for a model known to have
    // `symbol_count` symbols, a small alphabet: the decoder knows the size
    // of every model it reads but the byte model's, and with the size fixed
    // the loops are unrolled and never mispredict their end. One pass over
    // the sums both finds the symbol and counts it (the sums above the
    // bound are the ones the update adds to); the symbol's cumulative and
    // count are read after, from sums it changed by a known one. An
    // alphabet of more than sixteen symbols (distances and repeat lengths)
    // is taken in halves: its symbols are nearly always low, so the pass
    // mostly stays in the first half, and the test is well predicted.
    template <int symbol_count>
    [[gnu::always_inline]] TakenSymbol take_symbol_fixed(uint32_t slot) {
        static_assert(symbol_count >= 2 && symbol_count <= linear_search_limit);
        // The pass reads the zero sums from tails()[symbol_count] to the end
        // of its block: they are stored, and no slot below the total gives
        // a negative bound, so they are never above it nor changed.
        static_assert(searched_sums(symbol_count) <= small_stored(symbol_count));
        int32_t* tail = tails();
        const int32_t bound = tail[0] - static_cast<int32_t>(slot) - 1;
        int symbol = 0;
        if constexpr (symbol_count > half_alphabet) {
            if (tail[half_alphabet] > bound) {
                add_one_to_all_fixed<half_alphabet>(tail);
                symbol = half_alphabet - 1 +
                         count_sums_above_and_add_one_fixed<searched_sums(symbol_count) - half_alphabet>(
                             tail + half_alphabet, bound);
            } else {
                symbol = count_sums_above_and_add_one_fixed<half_alphabet>(tail, bound) - 1;
            }
        } else {
            symbol = count_sums_above_and_add_one_fixed<searched_sums(symbol_count)>(tail, bound) - 1;
        }
        // The total and tails()[symbol] each gained one; tails()[symbol + 1] did not.
        const TakenSymbol taken{symbol, tail[0] - tail[symbol], tail[symbol] - 1 - tail[symbol + 1]};
        if (total() >= rescale_threshold) rescale();
        return taken;
    }

    // symbol_below_total, then update, for a model of a large alphabet (the
    // byte model), in one pass over the group sums and one over the
    // group's own: as with take_symbol_fixed, the sums above each bound
    // are just those the update adds to.
    TakenSymbol take_large_symbol(uint32_t slot) {
        int32_t* group_tail = group_tails();
        const int32_t bound = group_tail[0] - static_cast<int32_t>(slot) - 1;
        // The group tails fall strictly and end in zeros, so the count is one
        // past the group; the tail of the group after it is not changed.
        const int group = count_sums_above_and_add_one(group_tail, group_sums_stored_, bound) - 1;
        const int32_t after_group = group_tail[group + 1];
        int32_t* local = local_tails(group);
        const int local_symbol =
            count_sums_above_and_add_one_fixed<group_size>(local, bound - after_group) - 1;
        // The total and the symbol's local tail each gained one; the next local tail did not.
        const TakenSymbol taken{group * group_size + local_symbol, group_tail[0] - local[local_symbol] - after_group,
                                local[local_symbol] - 1 - local[local_symbol + 1]};
        if (total() >= rescale_threshold) rescale();
        return taken;
    }
    // take_large_symbol for a model known to have `symbol_count` symbols,
    // a large alphabet (the byte model): the group count and where the
    // groups' own sums start are constants, and the pass over the group
    // tails is unrolled and covers only the blocks that can hold a group
    // above the bound. The ones left out are the zero after the last group
    // and its padding, which no bound (never negative) has below it.
    template <int symbol_count>
    [[gnu::always_inline]] TakenSymbol take_large_symbol_fixed(uint32_t slot) {
        static_assert(!is_small_alphabet(symbol_count));
        constexpr int groups = (symbol_count + group_size - 1) / group_size;
        constexpr int searched_groups = (groups + sum_block_size - 1) / sum_block_size * sum_block_size;
        static_assert(searched_groups <= large_group_sums_stored(symbol_count));
        int32_t* group_tail = group_tails();
        const int32_t bound = group_tail[0] - static_cast<int32_t>(slot) - 1;
        const int group = count_sums_above_and_add_one_fixed<searched_groups>(group_tail, bound) - 1;
        const int32_t after_group = group_tail[group + 1];
        int32_t* local = sums_ + large_group_sums_stored(symbol_count) + group * group_stride;
        const int local_symbol = count_sums_above_and_add_one_fixed<group_size>(local, bound - after_group) - 1;
        const TakenSymbol taken{group * group_size + local_symbol, group_tail[0] - local[local_symbol] - after_group,
                                local[local_symbol] - 1 - local[local_symbol + 1]};
        if (total() >= rescale_threshold) rescale();
        return taken;
    }
    bool has_large_alphabet() const { return is_large(); }

    // Makes this model a copy of `start`. Where both have `symbol_count`
    // symbols, the layout follows from that size alone and only the sums
    // are copied, a constant length of them: a decoder workspace puts its
    // nine models back this way at every call, and a short text would
    // otherwise spend a good part of its time on the copies.
    template <int symbol_count>
    void restore_fixed(const FrequencyModel& start) {
        if (size_ != symbol_count || start.size_ != symbol_count) [[unlikely]] {
            *this = start;
            return;
        }
        // Two models never share their sums; a copy of a constant length
        // is a few moves in place, where std::copy_n calls memmove.
        std::memcpy(sums_, start.sums_, stored_sums(symbol_count) * sizeof(int32_t));
    }

    // For a model of a small alphabet (up to 32 symbols), without the test
    // for a large one: the count of `symbol` and the sum of those below it.
    int32_t small_frequency(int symbol) const { return tails()[symbol] - tails()[symbol + 1]; }
    int32_t small_cumulative(int symbol) const { return tails()[0] - tails()[symbol]; }
    static constexpr bool is_small_alphabet(int symbol_count) { return symbol_count <= linear_search_limit; }

    // For a model of a large alphabet, without the test for a small one:
    // the encoder's byte path, whose caller knows the model's layout.
    int32_t large_frequency(int symbol) const {
        // A group's sums end in a zero, so the last symbol of a group needs no case of its own.
        const int32_t* local = local_tails(symbol / group_size) + symbol % group_size;
        return local[0] - local[1];
    }
    int32_t large_cumulative(int symbol) const {
        const int group = symbol / group_size;
        return total() - local_tails(group)[symbol % group_size] - group_tails()[group + 1];
    }
    void update_large(int symbol) {
        add_one_to_large(symbol);
        if (total() >= rescale_threshold) rescale();
    }

    // update() for a model known to have `symbol_count` symbols (see take_symbol_fixed).
    template <int symbol_count>
    void update_fixed(int symbol) {
        static_assert(symbol_count >= 2 && symbol_count <= linear_search_limit);
        static_assert(searched_sums(symbol_count) <= small_stored(symbol_count));
        int32_t* tail = tails();
        if constexpr (symbol_count > half_alphabet) {
            if (symbol >= half_alphabet) {
                add_one_through_all_fixed<half_alphabet>(tail, half_alphabet - 1);
                add_one_through_all_fixed<searched_sums(symbol_count) - half_alphabet>(tail + half_alphabet, symbol - half_alphabet);
            } else {
                add_one_through_all_fixed<half_alphabet>(tail, symbol);
            }
        } else {
            add_one_through_all_fixed<searched_sums(symbol_count)>(tail, symbol);
        }
        if (total() >= rescale_threshold) rescale();
    }

private:
    // Up to this alphabet size the search compares tails()[1..3] one by one.
    static constexpr int tiny_alphabet = 4;
    // Up to this alphabet size counting every block of sums is quickest;
    // larger ones are searched by groups.
    static constexpr int linear_search_limit = 32;
    // Symbols per group of a large alphabet. A binary search of the byte
    // model took eight dependent steps, each waiting for a load.
    static constexpr int group_size = 16;
    // The sums a group keeps: its sixteen tail sums, a zero after them (so
    // that the last symbol's count is a difference like any other), and
    // padding to whole blocks.
    static constexpr int group_stride = 20;
    // Alphabets of up to linear_search_limit symbols, all the codec's but
    // the byte model, keep their sums in the object.
    static constexpr int inline_sums = 36;

    // Where symbol_below_total_fixed and update_fixed split a larger small alphabet.
    static constexpr int half_alphabet = 16;

    // The searches and updates go by whole blocks: a group's sums, and the
    // first half of a split alphabet, must end where a block ends, and a
    // group must hold its zero after the sixteen sums.
    static_assert(group_size % sum_block_size == 0 && half_alphabet % sum_block_size == 0);
    static_assert(group_stride % sum_block_size == 0 && group_stride >= group_size + 1);

    // The sums of a small alphabet that a search or an update can change or
    // count, in whole blocks: tails()[symbol_count] is always zero.
    static constexpr int searched_sums(int symbol_count) {
        return (symbol_count + sum_block_size - 1) / sum_block_size * sum_block_size;
    }
    // The sums a small alphabet stores: its tail sums, padded to whole blocks.
    static constexpr int small_stored(int symbol_count) {
        return (symbol_count + sum_block_size) / sum_block_size * sum_block_size;
    }
    // All the sums a model of `symbol_count` symbols stores, padding included.
    static constexpr int stored_sums(int symbol_count) {
        if (is_small_alphabet(symbol_count)) return small_stored(symbol_count);
        const int groups = (symbol_count + group_size - 1) / group_size;
        return large_group_sums_stored(symbol_count) + (groups + 1) * group_stride;
    }
    // The group tail sums a large alphabet stores, padding included: its
    // groups' tails and the zero after them, then one more entry, read past
    // it by the tail sum of symbol size_ (in a last group of zeros), in
    // whole blocks.
    static constexpr int large_group_sums_stored(int symbol_count) {
        const int groups = (symbol_count + group_size - 1) / group_size;
        return (groups + 2 + sum_block_size - 1) / sum_block_size * sum_block_size;
    }

    // The symbol search of an alphabet of up to tiny_alphabet symbols: three
    // scalar compares. The decoder waits for this answer before it can go
    // on, and the vector route takes three times as long to get there for
    // the kind, case and separator of every word.
    static int tiny_symbol_above(const int32_t* tail, int32_t bound) {
        // For a model of fewer than four symbols the compares read past its
        // last sum, tails()[size_] == 0, into padding that is stored and
        // stays zero (no update adds past the symbol), so they never count.
        static_assert(tiny_alphabet == 4, "three compares, of tails()[1], [2] and [3]");
        static_assert(small_stored(1) >= tiny_alphabet, "every tiny alphabet stores tails()[0..3]");
        return (tail[1] > bound ? 1 : 0) + (tail[2] > bound ? 1 : 0) + (tail[3] > bound ? 1 : 0);
    }

    bool is_large() const { return groups_ > 0; }

    // The sums a count of `symbol` of a large alphabet adds to: its group's
    // own up to it, and the group tails up to its group.
    void add_one_to_large(int symbol) {
        add_one_through_all_fixed<group_size>(local_tails(symbol / group_size), symbol % group_size);
        add_one_up_to(group_tails(), symbol / group_size);
    }

    // Small alphabet: size_ + 1 tail sums, tails()[0] == total() and
    // tails()[size_] == 0, then zeros up to stored_, a whole number of blocks.
    int32_t* tails() { return sums_; }
    const int32_t* tails() const { return sums_; }
    // Large alphabet: groups_ + 1 group tail sums (the last one zero), zeros
    // up to group_sums_stored_, then the local sums of groups_ + 1 groups,
    // the last all zeros (so that the tail sum of symbol size_ reads as 0).
    int32_t* group_tails() { return sums_; }
    const int32_t* group_tails() const { return sums_; }
    int32_t* local_tails(int group) { return sums_ + group_sums_stored_ + group * group_stride; }
    const int32_t* local_tails(int group) const { return sums_ + group_sums_stored_ + group * group_stride; }

    // Sum of the counts of `symbol` and the symbols above it, 0 for size_.
    int32_t tail_sum(int symbol) const {
        if (!is_large()) return tails()[symbol];
        const int group = symbol / group_size;
        return local_tails(group)[symbol % group_size] + group_tails()[group + 1];
    }
    // Sets sums_ to whichever storage holds the sums.
    void point_at_storage() { sums_ = stored_ <= inline_sums ? inline_sums_.data() : heap_sums_.data(); }
    // The last symbol whose tail sum is above `bound`, which is below the total.
    int symbol_by_groups(int32_t bound) const {
        // The group tails fall strictly (every group holds a symbol) and end
        // in zeros, so the count is one past the group.
        const int group = count_sums_above(group_tails(), group_sums_stored_, bound) - 1;
        const int32_t local_bound = bound - group_tails()[group + 1];
        return group * group_size + count_sums_above(local_tails(group), group_size, local_bound) - 1;
    }
    // Sizes the storage for size_ symbols, all zeros.
    void allocate_sums();
    // Sets every sum from the counts, which hold size_ entries.
    void set_sums_from_counts(std::span<const int32_t> counts);
    void rescale();

    int size_ = 0;
    int stored_ = 0;             // all sums, padding included
    int groups_ = 0;             // groups of a large alphabet; none for a small one
    int group_sums_stored_ = 0;  // group tail sums, padding included
    std::array<int32_t, inline_sums> inline_sums_{};
    std::vector<int32_t> heap_sums_;  // empty for a small alphabet
    // Into inline_sums_ or heap_sums_: chosen once, not at every access.
    int32_t* sums_ = nullptr;
};

}  // namespace tarvex
