/*
 * Compares a RepeatLog with a plain vector of the same entries, then checks that bad entries are
 * refused. The first test fills both in step and starts readers at sampled marks; each must return
 * the vector's entries in order up to the log's end.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <stdexcept>
#include <vector>

#include "codec/repeat_log.h"

namespace tarvex {
namespace {

bool same(const RepeatLog::Entry& a, const RepeatLog::Entry& b) {
    return a.words_before == b.words_before && a.distance == b.distance && a.length == b.length;
}

// Every field at the edges of its short forms, in entries enough to fill
// many chunks; a reader started at any mark reads the entries from there.
TEST(RepeatLog, ReadsBackEveryEntryFromAnyMark) {
    const uint64_t counts[] = {0, 1, 6, 7, 8, 127, 128, 1u << 20, uint64_t{1} << 40};
    const uint32_t distances[] = {1, 255, 256, 65535, 65536, RepeatLog::max_distance};
    const uint64_t lengths[] = {1, 2, 7, 8, 9, 300, uint64_t{1} << 31};
    std::mt19937 rng(4);
    RepeatLog log;
    std::vector<RepeatLog::Entry> entries;
    std::vector<RepeatLog::Mark> marks;
    for (int i = 0; i < 100'000; ++i) {
        const RepeatLog::Entry entry{counts[rng() % std::size(counts)], distances[rng() % std::size(distances)],
                                     lengths[rng() % std::size(lengths)]};
        // Taken before the append, so marks[i] is where entries[i] starts.
        marks.push_back(log.end());
        log.append(entry);
        entries.push_back(entry);
    }
    marks.push_back(log.end());
    // Reading from every mark would take about five billion steps; a stride of 997 gives 101
    // starts.
    for (std::size_t from = 0; from < entries.size(); from += 997) {
        RepeatLog::Reader reader(log, marks[from]);
        for (std::size_t i = from; i < entries.size(); ++i) {
            ASSERT_TRUE(reader.at(marks[i])) << i;
            ASSERT_TRUE(same(reader.next(), entries[i])) << i;
        }
        EXPECT_TRUE(reader.at(log.end()));
    }
}

TEST(RepeatLog, RefusesWhatItCannotHold) {
    RepeatLog log;
    // Distance 0 is refused; zero words_before is valid, as the test above appends it.
    EXPECT_THROW(log.append({0, 0, 1}), std::invalid_argument);
    EXPECT_THROW(log.append({0, RepeatLog::max_distance + 1, 1}), std::invalid_argument);
    EXPECT_THROW(log.append({0, 1, 0}), std::invalid_argument);
    // A default mark equals the end only if the refused appends left nothing behind.
    EXPECT_TRUE(RepeatLog::Reader(log, RepeatLog::Mark{}).at(log.end()));
}

}  // namespace
}  // namespace tarvex
