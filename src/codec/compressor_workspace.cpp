#include "codec/compressor_workspace.h"

#include "text/kept_storage.h"

namespace tarvex {

CompressorWorkspace::CompressorWorkspace() : models(starting_model_set()) {}

void CompressorWorkspace::start_call(std::size_t first_events, const ModelSet& start) {
    models = start;
    encoder.reset(first_events);
    history.clear();
    word_ids.clear();
    checkpoints.clear();
    repeats.clear();
    predicted.clear();
}

void CompressorWorkspace::end_call() {
    // Each checkpoint holds a copy of the models with storage of its own:
    // not worth keeping, as only a long text takes checkpoints.
    checkpoints.clear();
    if (held_bytes() <= kept_workspace_bytes) return;
    encoder = AnsEncoder();
    history = RepeatHistory();
    std::vector<int32_t>().swap(word_ids);
    std::vector<CompressorCheckpoint>().swap(checkpoints);
    repeats = RepeatLog();
    std::vector<bool>().swap(predicted);
}

std::size_t CompressorWorkspace::held_bytes() const {
    return encoder.held_bytes() + history.held_bytes() + tarvex::held_bytes(word_ids) +
           tarvex::held_bytes(checkpoints) + repeats.held_bytes() + predicted.capacity() / 8;
}

}  // namespace tarvex
