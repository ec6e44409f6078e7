#pragma once
// Everything of a model the compressor and decompressor read, built and
// checked once, when the model is built, and only read afterwards: any
// number of calls on any number of threads may share one.
//
// Both drivers split ids into 32 experts and fall back to the escape expert
// 31, so tables of any other shape are refused here, and the drivers take
// the shape for granted.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "codec/codec_settings.h"
#include "codec/model_set.h"
#include "codec/starting_counts.h"
#include "codec/word_records.h"
#include "router/expert_router.h"
#include "router/router_state.h"
#include "text/segmentation_tables.h"
#include "vocab/vocabulary.h"
#include "vocab/word_index.h"

namespace tarvex {

class CodecTables {
public:
    // Throws std::invalid_argument unless the vocabulary has 32 experts of
    // at least one slot, no entry longer than max_token_bytes, and the
    // router table is 32 x 32. Every id the index
    // gives must lie below 32 x capacity_per_expert, as the vocabulary
    // builder's do; an id the word list has no entry for is refused only
    // when a stream names it. `counts` must hold (parse_starting_counts).
    CodecTables(Vocabulary vocabulary, const RouterState& router, CodecSettings settings = {},
                const StartingCounts& counts = {});

    // Not copied: the segmentation tables view the word list in place.
    CodecTables(const CodecTables&) = delete;
    CodecTables& operator=(const CodecTables&) = delete;

    const Vocabulary& vocabulary() const { return vocabulary_; }
    const std::vector<std::string>& id_to_word() const { return vocabulary_.id_to_word; }
    // The same list in the form the decoder reads.
    const WordRecords& word_records() const { return word_records_; }
    const WordIndex& word_to_id() const { return vocabulary_.word_to_id; }
    int32_t capacity_per_expert() const { return vocabulary_.capacity_per_expert; }
    // In the form each call copies and adapts.
    const RouterTable& router() const { return router_; }
    // Null when the settings leave them out.
    const SegmentationTables* segmentation() const { return segmentation_ ? &*segmentation_ : nullptr; }
    // Whether a repeated vocabulary word's expert is that of the id it was
    // decoded from, so that the decoder need not look the word up again.
    bool experts_follow_ids() const { return experts_follow_ids_; }
    CheckpointSpacing checkpoint_spacing() const { return checkpoint_spacing_; }
    // The models every call starts from: the shared fixed set unless the
    // tables carry starting counts of their own.
    const ModelSet& starting_models() const { return own_starting_models_ ? *own_starting_models_ : starting_model_set(); }

private:
    Vocabulary vocabulary_;
    WordRecords word_records_;
    RouterTable router_;
    // Views vocabulary_.id_to_word, which never changes after it is built.
    std::optional<SegmentationTables> segmentation_;
    bool experts_follow_ids_;
    CheckpointSpacing checkpoint_spacing_;
    std::optional<ModelSet> own_starting_models_;
};

}  // namespace tarvex
