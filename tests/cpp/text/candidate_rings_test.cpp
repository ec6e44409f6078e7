#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <map>
#include <random>
#include <vector>

#include "text/candidate_rings.h"

namespace tarvex {
namespace {

struct Entry {
    uint32_t position;
    uint16_t tag;
};

// Positions of `kept` (oldest first) with `tag`, newest first; a key's only
// position whatever its tag.
std::vector<uint32_t> expected_tagged(const std::deque<Entry>& kept, uint16_t tag) {
    if (kept.size() == 1) return {kept.front().position};
    std::vector<uint32_t> positions;
    for (auto entry = kept.rbegin(); entry != kept.rend(); ++entry) {
        if (entry->tag == tag) positions.push_back(entry->position);
    }
    return positions;
}

std::vector<uint32_t> visited(const CandidateRings& rings, uint32_t key, uint16_t tag) {
    std::vector<uint32_t> positions;
    rings.ring(key).visit_tagged(tag, [&](uint32_t position) {
        positions.push_back(position);
        return true;
    });
    return positions;
}

// Keys filled at different rates, so that rings grow through every size,
// wrap, and take blocks other rings have left; the tags of a few values so
// that each is found in several slots on both sides of the newest. After
// reset() the same object starts over.
TEST(CandidateRings, KeepTheNewest128OfEachKeyAndFindThemByTag) {
    constexpr uint32_t keys = 40;
    constexpr uint16_t tags = 5;
    std::mt19937 rng(5);
    CandidateRings rings;
    for (int round = 0; round < 2; ++round) {
        rings.reset(keys);
        std::vector<std::deque<Entry>> kept(keys);
        std::map<uint32_t, uint16_t> tags_by_position;
        for (uint32_t position = 0; position < 20000; ++position) {
            const uint32_t key = static_cast<uint32_t>(rng() % (rng() % 2 ? 4 : keys));
            const auto tag = static_cast<uint16_t>(rng() % tags);
            rings.record(key, position, tag, [&](uint32_t earlier) { return tags_by_position.at(earlier); });
            tags_by_position[position] = tag;
            kept[key].push_back({position, tag});
            if (kept[key].size() > CandidateRings::newest_kept) kept[key].pop_front();
            // Check the key just written, and now and then every key.
            for (uint32_t k = position % 500 == 0 ? 0 : key; k < (position % 500 == 0 ? keys : key + 1); ++k) {
                ASSERT_EQ(rings.ring(k).empty(), kept[k].empty()) << k;
                if (kept[k].empty()) continue;
                ASSERT_EQ(rings.ring(k).oldest_position(), kept[k].front().position) << k;
                for (uint16_t t = 0; t <= tags; ++t) {
                    ASSERT_EQ(visited(rings, k, t), expected_tagged(kept[k], t)) << "key " << k << " tag " << t;
                }
            }
        }
    }
}

TEST(CandidateRings, VisitStopsWhenAsked) {
    CandidateRings rings;
    rings.reset(1);
    for (uint32_t position = 0; position < 300; ++position) rings.record(0, position, 7, [](uint32_t) { return 7; });
    std::vector<uint32_t> positions;
    rings.ring(0).visit_tagged(7, [&](uint32_t position) {
        positions.push_back(position);
        return positions.size() < 3;
    });
    EXPECT_EQ(positions, (std::vector<uint32_t>{299, 298, 297}));
}

}  // namespace
}  // namespace tarvex
