#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "text/case_class.h"
#include "text/segmentation_tables.h"
#include "text/word_splitter.h"
#include "text_test_support.h"
#include "vocab/builtin_tables.h"
#include "vocab/vocabulary.h"

namespace tarvex {
namespace {

using testing::make_index;

// The greedy parse, written as plainly as possible: at each position the
// piece is `longest_key_at(lower, p)` bytes when that is 3 or more, or else
// one byte; bytes that are no entry are glued into runs.
template <class LongestKeyAt, class IsKey>
std::vector<std::string> plain_split(std::string_view word, LongestKeyAt longest_key_at, IsKey is_key) {
    const std::string lower = to_lower(word);
    std::vector<std::string> pieces;
    std::string run;
    for (std::size_t p = 0; p < lower.size();) {
        std::size_t length = longest_key_at(std::string_view(lower), p);
        if (length < 3) length = 1;
        if (length >= 3 || is_key(std::string_view(lower).substr(p, 1))) {
            if (!run.empty()) pieces.push_back(std::move(run));
            run.clear();
            pieces.emplace_back(word.substr(p, length));
        } else {
            run += word[p];
        }
        p += length;
    }
    if (!run.empty()) pieces.push_back(run);
    return pieces;
}

// Splitting as the format defines it, the longest key found by comparing every key.
std::vector<std::string> reference_split(std::string_view word, const std::vector<std::string>& keys) {
    auto is_key = [&](std::string_view s) { return std::find(keys.begin(), keys.end(), s) != keys.end(); };
    auto longest_key_at = [&](std::string_view lower, std::size_t p) {
        std::size_t length = 0;
        for (const std::string& key : keys) {
            if (key.size() >= 3 && key.size() > length && lower.substr(p).starts_with(key)) length = key.size();
        }
        return length;
    };
    return plain_split(word, longest_key_at, is_key);
}

struct Split {
    std::vector<std::string> pieces;
    SplitCost cost;
};

Split split_with(WordSplitter& splitter, std::string_view word) {
    Split split;
    const SplitCost before = splitter.cost();
    splitter.split(Token{word, ""}, [&](const Token& piece) { split.pieces.emplace_back(piece.word); });
    const SplitCost& after = splitter.cost();
    split.cost = {after.lookups - before.lookups, after.looked_up_bytes - before.looked_up_bytes,
                  after.probes - before.probes};
    return split;
}

std::string repeat(std::string_view unit, std::size_t bytes) {
    std::string s;
    while (s.size() < bytes) s += unit;
    s.resize(bytes);
    return s;
}

std::string random_letters(std::mt19937& rng, std::size_t size, char first = 'a', int letters = 26) {
    std::string s(size, ' ');
    for (char& c : s) c = static_cast<char>(first + rng() % static_cast<unsigned>(letters));
    return s;
}

// Models holding an entry of L bytes and the words that cost the old
// search most: one byte short of the entry (a walk runs along it from every
// position and never completes it), the entry itself, one byte more; runs of
// the entry's byte and of another; entries that are prefixes of one
// another; a word made of an entry repeated. Every split must give the
// pieces of the definition, with work bounded per byte of the word, with
// the model's tables and with the index alone.
TEST(WordSplitter, WorkPerByteIsBoundedWhateverTheLongestEntry) {
    // Where no long entry starts, a walk of the short keys' prefixes takes
    // up to short_key_limit probes and confirms what it found with one
    // lookup of at most that many bytes; the automaton takes at most two
    // steps per byte. The search the old code made costs about L / 2
    // lookups per byte here, and as many probes.
    constexpr std::size_t limit = SplitTables::short_key_limit;
    constexpr uint64_t lookups_per_byte = 1;
    constexpr uint64_t looked_up_bytes_per_byte = limit;
    constexpr uint64_t probes_per_byte = limit + 2;
    std::mt19937 rng(21);
    for (const std::size_t L : {std::size_t{1000}, std::size_t{4000}, std::size_t{32767}}) {
        const std::string entry = random_letters(rng, L);
        struct Model {
            std::string name;
            std::vector<std::string> keys;
            std::vector<std::string> words;
        };
        std::vector<Model> models;
        // Short entries too, so that the short-key searches have work; the
        // longest of them makes a walk along a run of x go as far as a walk can.
        const std::vector<std::string> short_keys = {"x", "y", "a", "xxx", "xy", "abc", "yyyyy", "ab",
                                                     std::string(limit - 1, 'x') + "q"};
        auto with_short = [&](std::vector<std::string> keys) {
            keys.insert(keys.end(), short_keys.begin(), short_keys.end());
            return keys;
        };
        std::vector<std::string> runs;
        for (const std::size_t n : {L - 1, L, L + 1}) {
            runs.push_back(std::string(n, 'x'));
            runs.push_back(std::string(n, 'y'));
        }
        runs.push_back(std::string(L - 1, 'x') + "y" + std::string(L, 'x'));
        models.push_back({"one run entry", with_short({std::string(L, 'x')}), runs});
        std::vector<std::string> nested;
        for (const std::size_t k : {std::size_t{3}, std::size_t{4}, std::size_t{31}, std::size_t{32}, std::size_t{33},
                                    std::size_t{100}, L / 2, L - 2, L - 1, L}) {
            nested.push_back(std::string(k, 'x'));
        }
        models.push_back({"entries that are prefixes of one another", with_short(nested), runs});
        std::vector<std::string> entry_words;
        for (const std::size_t n : {L - 1, L, L + 1, 3 * L}) entry_words.push_back(repeat(entry, n));
        entry_words.push_back(repeat(entry.substr(0, L - 1), 3 * L));
        entry_words.push_back(std::string(1, entry[0]) + repeat(entry, 2 * L + 1));
        models.push_back({"a random entry", with_short({entry, entry.substr(0, L - 1) + "q"}), entry_words});
        // Periodic entries: the automaton's failure links get long chains.
        std::vector<std::string> periodic_words;
        for (const std::size_t n : {L - 1, L, L + 1, 3 * L}) periodic_words.push_back(repeat("xy", n));
        models.push_back({"periodic entries", with_short({repeat("xy", L), repeat("xy", L - 3), repeat("yx", L - 1)}),
                          periodic_words});

        for (const Model& model : models) {
            const WordIndex index = make_index(model.keys);
            const SegmentationTables tables(model.keys);
            WordSplitter with_tables(index, tables);
            WordSplitter index_only(index);
            for (const std::string& word : model.words) {
                const std::vector<std::string> expected = reference_split(word, model.keys);
                for (WordSplitter* splitter : {&with_tables, &index_only}) {
                    const Split split = split_with(*splitter, word);
                    const std::string where = model.name + ", L=" + std::to_string(L) + ", word of " +
                                              std::to_string(word.size()) + " bytes starting " + word.substr(0, 4) +
                                              (splitter == &with_tables ? ", with tables" : ", index only");
                    ASSERT_EQ(split.pieces, expected) << where;
                    EXPECT_LE(split.cost.lookups, lookups_per_byte * word.size()) << where;
                    EXPECT_LE(split.cost.looked_up_bytes, looked_up_bytes_per_byte * word.size()) << where;
                    EXPECT_LE(split.cost.probes, probes_per_byte * word.size()) << where;
                }
            }
        }
    }
}

// The built-in vocabulary with long entries added, on random words of its
// own entries, fragments and the long entries' bytes: the pieces are those
// of trying every length at every position (the search the index alone
// makes for a short word), with the model's tables and without.
TEST(WordSplitter, LongEntriesAmongTheBuiltInOnesSplitAsDefined) {
    std::mt19937 rng(5);
    std::ostringstream silent;
    std::string list = embedded_word_list();
    const std::vector<std::string> long_entries = {std::string(40, 'x'), std::string(90, 'x'), "abc" + std::string(60, 'e'),
                                                   repeat("theand", 12), random_letters(rng, 33, 'a', 3)};
    for (const std::string& entry : long_entries) list += "\n" + entry;
    const Vocabulary vocabulary = build_vocabulary(list, "test", silent);
    const SegmentationTables tables(vocabulary.id_to_word);
    WordSplitter with_tables(vocabulary.word_to_id, tables);
    WordSplitter index_only(vocabulary.word_to_id);
    // Trying every length from the longest key's down, as the index alone does.
    const WordIndex& index = vocabulary.word_to_id;
    auto every_length = [&](std::string_view word) {
        auto longest_key_at = [&](std::string_view lower, std::size_t p) {
            for (std::size_t n = std::min(lower.size() - p, index.longest_key_length()); n >= 3; --n) {
                if (index.contains(lower.substr(p, n))) return n;
            }
            return std::size_t{0};
        };
        return plain_split(word, longest_key_at, [&](std::string_view s) { return index.contains(s); });
    };
    const std::vector<std::string> parts = {"the", "and", "x", "xxxxxxxxxxx", "Work", "able", "eeeeeeeeee", "abc", "9", "_",
                                            long_entries[0], long_entries[1], long_entries[2], long_entries[3]};
    // A splitter keeps views of the words it has seen, as of the text it
    // splits: the words must outlive it, and a deque never moves them.
    std::deque<std::string> words;
    for (int round = 0; round < 300; ++round) {
        std::string& word = words.emplace_back();
        const std::size_t count = 1 + rng() % 8;
        for (std::size_t i = 0; i < count; ++i) {
            word += rng() % 4 == 0 ? random_letters(rng, 1 + rng() % 6) : parts[rng() % parts.size()];
        }
        if (word.size() < shortest_split_word) continue;
        if (vocabulary.word_to_id.contains(to_lower(word))) continue;  // kept whole: nothing to compare
        const std::vector<std::string> expected = every_length(word);
        ASSERT_EQ(split_with(with_tables, word).pieces, expected) << word;
        ASSERT_EQ(split_with(index_only, word).pieces, expected) << word;
    }
}

}  // namespace
}  // namespace tarvex
