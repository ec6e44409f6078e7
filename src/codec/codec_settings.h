#pragma once
// How the compressor and decompressor go about their work. Nothing here
// changes a stream or a text, only how long coding takes and what it holds
// meanwhile: the defaults are what the module runs, and the tests turn each
// shortcut off to hold it to the plain path it stands in for.

#include <cstddef>

#include "entropy/ans_encoder.h"

namespace tarvex {

// Where the compressor marks the checkpoints from which it codes stretches
// of a long text a second time. Tests choose stretches of a few events so
// that short texts take the path that long ones do.
struct CheckpointSpacing {
    // Events recorded before the first checkpoint.
    std::size_t first_events = AnsEncoder::first_event_limit;
    // Events between checkpoints; 0 sizes the stretches for the text.
    std::size_t stretch_events = 0;
};

struct CodecSettings {
    // Build the segmentation tables, which settle most phrase windows
    // without an index lookup and make splitting a long word cheap.
    bool segmentation_tables = true;
    // Let the decoder route a repeated vocabulary word by the expert of its
    // id, where the vocabulary allows it, instead of looking the word up.
    bool route_repeats_by_id = true;
    CheckpointSpacing checkpoints;
};

}  // namespace tarvex
