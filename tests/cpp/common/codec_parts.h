#pragma once
// Codec tables from loose parts, for the tests that build a vocabulary by
// hand, take the built-in one without its console lines, or turn the
// drivers' shortcuts off to check them against the plain paths.

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "codec/codec_tables.h"
#include "router/router_state.h"
#include "vocab/vocabulary.h"

namespace tarvex::testing {

// Every shortcut off: no segmentation tables, and repeated words looked up
// rather than routed by their ids.
inline CodecSettings plain_settings(CheckpointSpacing checkpoints = {}) {
    return CodecSettings{.segmentation_tables = false, .route_repeats_by_id = false, .checkpoints = checkpoints};
}

// The module's settings, but repeated words looked up rather than routed
// by their ids.
inline CodecSettings looking_repeats_up() {
    CodecSettings settings;
    settings.route_repeats_by_id = false;
    return settings;
}

// The module's settings, but checkpoints where `checkpoints` puts them.
inline CodecSettings spaced(CheckpointSpacing checkpoints) {
    CodecSettings settings;
    settings.checkpoints = checkpoints;
    return settings;
}

// The index rebuilt from the word list, each entry assigned its id in id
// order, as the vocabulary builder does.
inline void reindex(Vocabulary& vocabulary) {
    vocabulary.word_to_id = WordIndex();
    for (std::size_t id = 0; id < vocabulary.id_to_word.size(); ++id)
        vocabulary.word_to_id.assign(vocabulary.id_to_word[id], static_cast<int32_t>(id));
}

// 32 experts of `capacity` slots: id J holds "wJ", so a text names its ids.
inline Vocabulary numbered_vocabulary(int32_t capacity) {
    Vocabulary vocabulary;
    vocabulary.capacity_per_expert = capacity;
    for (int32_t id = 0; id < 32 * capacity; ++id) vocabulary.id_to_word.push_back("w" + std::to_string(id));
    reindex(vocabulary);
    return vocabulary;
}

// A router table with every count 1.
inline RouterState flat_router() { return RouterState(32, std::vector<int32_t>(32, 1)); }

// The built-in tables, their console lines dropped.
inline Vocabulary quiet_builtin_vocabulary() {
    std::ostringstream log;
    return load_vocabulary("", log);
}
inline RouterState quiet_builtin_router() {
    std::ostringstream log;
    return load_router_state("", log);
}

}  // namespace tarvex::testing
