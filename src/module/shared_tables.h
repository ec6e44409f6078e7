#pragma once
// The vocabulary and router table every call reads. They are built on first
// use, not at import, because building them takes a noticeable moment and
// prints the loaders' console lines. After that they are only read.
//
// No lock: both module functions run with the interpreter lock held and never
// release it, and the module refuses sub-interpreters, so one thread at a
// time fills and reads one set of tables.

#include <optional>

#include "codec/decompressor.h"
#include "router/expert_router.h"
#include "text/segmentation_tables.h"
#include "vocab/vocabulary.h"

namespace tarvex {

struct SharedTables {
    Vocabulary vocabulary;
    // The router in the form each call copies, built once rather than per call.
    std::optional<RouterTable> router_table;
    // Whether a repeated vocabulary word may be routed by its id: the
    // decoder then skips a lookup for each.
    WordIndexing word_indexing = WordIndexing::Unchecked;
    // Built from vocabulary.id_to_word, which must not change afterwards: the tables
    // keep a view of it. They only make compress faster.
    std::optional<SegmentationTables> segmentation;
    bool tables_ready = false;
};

// Fills the tables on the first call; later calls return them at once.
const SharedTables& ensure_shared_tables();

}  // namespace tarvex
