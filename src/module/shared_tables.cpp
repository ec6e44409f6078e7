#include "module/shared_tables.h"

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
    shared_tables.segmentation.reset();  // it views the word list about to be replaced
    shared_tables.vocabulary = load_vocabulary("");
    const Vocabulary& vocabulary = shared_tables.vocabulary;
    shared_tables.segmentation.emplace(vocabulary.id_to_word);
    shared_tables.word_indexing = indexing_of_loaded_vocabulary(vocabulary.id_to_word, vocabulary.word_to_id);
    shared_tables.router_table.emplace(load_router_state(""));
    shared_tables.tables_ready = true;
    return shared_tables;
}

}  // namespace tarvex
