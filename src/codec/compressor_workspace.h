#pragma once
// The tables one compress call works in, kept between calls: the token
// codes and the repeat search's tables, the vocabulary ids of the words,
// the encoder's record of events, the models, and what coding stretches of
// a long text again needs. A caller that compresses many texts (a batch, a
// thread serving short ones) passes the same workspace to each call and
// allocates these once instead of some forty times a call.
//
// Every call starts the workspace afresh (start_call()), so whatever an
// earlier call left, even one that threw, never reaches the next text: the
// stream is the one a new workspace gives. A workspace serves one call at
// a time; threads each need their own. It holds no pointer into any text
// or tables between calls, and may be moved between calls.
//
// Memory: a call frees each large table as soon as it is done with it
// (kept_storage.h), and end_call() empties a workspace that still holds
// more than kept_workspace_bytes, so a workspace kept for a thread's next
// call never holds more than that after whatever text came before.

#include <cstddef>
#include <cstdint>
#include <vector>

#include "codec/model_set.h"
#include "codec/repeat_log.h"
#include "entropy/ans_encoder.h"
#include "text/repeat_history.h"

namespace tarvex {

// Where a stretch of the compressor's steps starts, and all that coding its
// symbols again depends on but the tokens. The router is left out: the
// only thing it decides, whether a word's expert was predicted, is kept
// per word.
struct CompressorCheckpoint {
    ModelSet models;
    std::size_t position;     // of the token at which the stretch starts
    std::size_t offset;       // of that token in the text
    RepeatLog::Mark repeats;
    std::size_t predictions;  // index of the stretch's first in the predictions
};

class CompressorWorkspace {
public:
    // Storage a workspace may keep from one call to the next. Far above what
    // a text of a few kilobytes fills (tens of kilobytes), far below what a
    // book does, whose calls then allocate as a one-off call would.
    static constexpr std::size_t kept_workspace_bytes = std::size_t{4} << 20;

    CompressorWorkspace();

    // For the compressor: empties every part (the models copied from
    // `start`, the tables' starting set), with the encoder's first stretch
    // of `first_events`.
    void start_call(std::size_t first_events, const ModelSet& start);
    // For the compressor, also when the call throws: frees everything
    // but the models when the workspace holds more than kept_workspace_bytes.
    void end_call();
    std::size_t held_bytes() const;

    // The parts, as the compressor uses them between start_call() and end_call().
    ModelSet models;
    AnsEncoder encoder;
    // Holds the token interner the segmentation fills.
    RepeatHistory history;
    std::vector<int32_t> word_ids;  // storage for the segmentation's WordIds
    std::vector<CompressorCheckpoint> checkpoints;
    RepeatLog repeats;
    std::vector<bool> predicted;
};

}  // namespace tarvex
