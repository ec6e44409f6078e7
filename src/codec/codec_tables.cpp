#include "codec/codec_tables.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "text/case_class.h"
#include "vocab/experts.h"

namespace tarvex {

namespace {

Vocabulary of_codable_shape(Vocabulary vocabulary) {
    if (vocabulary.expert_count != vocabulary_expert_count || vocabulary.capacity_per_expert < 1) {
        throw std::invalid_argument("the vocabulary must have 32 experts of at least one slot");
    }
    return vocabulary;
}

// A repeated vocabulary word is routed by the expert of its spelling in the
// index, which is looked up in lower case. When every entry is in lower case
// and the index gives each one back its own id, that is the expert of the
// id the word was decoded from, whatever its case. An index built as the
// vocabulary builder builds it assigns each entry its id in id order, so it
// gives each entry back its own id exactly when it holds as many keys as
// there are entries: no entry was overwritten by a later one. Linear in the
// size of the list.
bool entries_map_to_their_ids(const Vocabulary& vocabulary) {
    if (vocabulary.word_to_id.size() != vocabulary.id_to_word.size()) return false;
    return std::all_of(vocabulary.id_to_word.begin(), vocabulary.id_to_word.end(), [](const std::string& entry) {
        return std::none_of(entry.begin(), entry.end(), [](char byte) { return is_upper_letter(static_cast<unsigned char>(byte)); });
    });
}

}  // namespace

CodecTables::CodecTables(Vocabulary vocabulary, const RouterState& router, CodecSettings settings,
                         const StartingCounts& counts)
    : vocabulary_(of_codable_shape(std::move(vocabulary))),
      word_records_(vocabulary_.id_to_word),
      router_(router),
      experts_follow_ids_(settings.route_repeats_by_id && entries_map_to_their_ids(vocabulary_)),
      checkpoint_spacing_(settings.checkpoints) {
    if (settings.segmentation_tables) segmentation_.emplace(vocabulary_.id_to_word);
    // Tables without counts of their own share the fixed set, as every
    // stream of the built-in tables always has.
    if (!counts.empty()) own_starting_models_.emplace(vocabulary_expert_count, counts);
}

}  // namespace tarvex
