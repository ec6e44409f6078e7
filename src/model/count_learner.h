#pragma once
// Learns the counts a trained model's streams start their adaptive models
// from (starting_counts.h), for texts like the samples.
//
// Which symbols a text codes does not depend on the counts, only what each
// costs: so the samples are compressed once, with every model started from
// ones, and what each text added to each model is its tally. For an
// adaptive model that adds one per symbol, a text's cost under starting
// counts a is a function of its tally n alone:
//   log2 G(A + N) - log2 G(A) - sum over s of (log2 G(a_s + n_s) - log2 G(a_s)),
// with G the gamma function and A, N the sums. A model's counts take the
// shape of the tallies of most samples, scaled to the total that codes the
// other samples (held out from the shape) best; a model keeps the fixed
// counts where learned ones save less than they take in the model.

#include <span>
#include <string>

#include "model/model.h"

namespace tarvex {

// The counts text for `content` (a word list and a router, no counts), or
// the empty text when none pay or the samples are too few to tell.
// Deterministic: the same samples and content give the same text.
std::string learn_starting_counts(std::span<const std::string> samples, const ModelContent& content);

}  // namespace tarvex
