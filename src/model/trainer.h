#pragma once
// Trains a model on sample texts of one kind, so that texts like them code
// smaller than with the built-in tables.
//
// The word list: the samples' own tokens and their frequent two- and
// three-run phrases, those segmentation codes most often first, then the
// built-in list for the English the samples did not show. The router: the
// expert transitions the compressor makes on the samples with that list,
// scaled to a row sum a call can still move. The starting counts: what
// coding the samples with both shows of each adaptive model
// (count_learner.h).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "model/model.h"

namespace tarvex {

struct TrainingOptions {
    // A token enters the word list when the samples hold it at least this
    // often; a token seen once rarely comes back in other texts.
    int64_t min_count = 2;
    // At most this many entries from the samples (phrases included) go
    // ahead of the built-in list.
    int64_t max_entries = 30000;
    // A phrase of two or three runs joined by single spaces enters when the
    // samples hold it at least this often. Measured on held-out text,
    // thresholds from 3 to 20 and a minimum share of the first run's count
    // were within 1% of each other; 10 did best over all splits.
    int64_t phrase_min_count = 10;
    // Each router row is scaled to about this sum, below the limit at
    // which a row halves itself, so that it adapts from its first update.
    int32_t router_row_sum = 64;
    // Learn the counts the model's streams start their adaptive models
    // from; off, they start from the fixed counts, as the built-in
    // tables' do, and the model is as earlier releases trained it but for
    // the order of its own entries.
    bool starting_counts = true;
};

// Deterministic: the same samples and options give the same content, byte
// for byte. Throws std::invalid_argument for options out of range.
ModelContent train_model(std::span<const std::string> samples, const TrainingOptions& options = {});

}  // namespace tarvex
