#pragma once
// The compressor driver: text in, the whole compressed stream out.
//
// Stream: varint token count, varint length of the leading whitespace, the
// leading whitespace itself, then the rANS payload. The empty text is the
// empty stream.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "entropy/ans_encoder.h"
#include "router/expert_router.h"
#include "router/router_state.h"
#include "text/segmentation_tables.h"
#include "vocab/word_index.h"

namespace tarvex {

// Where the compressor marks the checkpoints from which it codes stretches
// of a long text a second time. The stream is the same for any spacing;
// tests choose stretches of a few events so that short texts take the path
// that long ones do.
struct CheckpointSpacing {
    // Events recorded before the first checkpoint.
    std::size_t first_events = AnsEncoder::first_event_limit;
    // Events between checkpoints; 0 sizes the stretches for the text.
    std::size_t stretch_events = 0;
};

// Throws std::length_error for a text the header cannot describe (more than
// 2^31 - 1 tokens, or 2^31 or more bytes of leading whitespace).
// `tables`, built once from the vocabulary's keys, only make segmenting
// faster: with or without them the stream is the same.
std::vector<uint8_t> compress_text(std::string_view text, const WordIndex& word_to_id,
                                   const RouterState& router, int32_t expert_count,
                                   int32_t capacity_per_expert,
                                   const SegmentationTables* tables = nullptr,
                                   CheckpointSpacing spacing = {});
// The same with the router table already in its per-call form, which a
// caller that compresses many texts builds once.
std::vector<uint8_t> compress_text(std::string_view text, const WordIndex& word_to_id,
                                   const RouterTable& router, int32_t expert_count,
                                   int32_t capacity_per_expert,
                                   const SegmentationTables* tables = nullptr,
                                   CheckpointSpacing spacing = {});

}  // namespace tarvex
