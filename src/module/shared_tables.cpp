#include "module/shared_tables.h"

#include <utility>

#include "router/router_state.h"
#include "vocab/vocabulary.h"

namespace tarvex {

namespace {
SharedTables shared_tables;
}  // namespace

const SharedTables& ensure_shared_tables() {
    if (shared_tables.tables_ready) return shared_tables;
    // The empty path never opens, so both loaders use their built-in data
    // and say so on standard error.
    Vocabulary vocabulary = load_vocabulary("");
    shared_tables.segmentation.reset();  // it views the word list about to be replaced
    shared_tables.id_to_word = std::move(vocabulary.id_to_word);
    shared_tables.word_to_id = std::move(vocabulary.word_to_id);
    shared_tables.expert_count = vocabulary.expert_count;
    shared_tables.capacity_per_expert = vocabulary.capacity_per_expert;
    shared_tables.segmentation.emplace(shared_tables.id_to_word);
    shared_tables.word_indexing = indexing_of_loaded_vocabulary(shared_tables.id_to_word, shared_tables.word_to_id);
    shared_tables.router = load_router_state("");
    shared_tables.router_table.emplace(shared_tables.router);
    shared_tables.tables_ready = true;
    return shared_tables;
}

}  // namespace tarvex
