#include "model/count_learner.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

#include "codec/codec_settings.h"
#include "codec/compressor.h"
#include "codec/model_set.h"
#include "codec/starting_counts.h"
#include "text/byte_classes.h"

namespace tarvex {
namespace {

// The bytes of each sample that are tallied. Counts are a text's start:
// what a long sample codes past its first pages says little about it. It
// also keeps every tally exact: each model codes at most one symbol per
// byte (every token has a word of a byte or more; a literal's length and
// its separator's each stand for bytes of their own), so no model's total
// reaches the rescale that would halve what it has counted.
constexpr std::size_t tallied_bytes = 8192;
static_assert(256 + tallied_bytes < FrequencyModel::rescale_threshold);

// Every fifth sample is held out from the counts' shape and chooses their
// total; fewer held-out samples than this tell too little, and no counts
// are learned.
constexpr std::size_t holdout_every = 5;
constexpr std::size_t min_holdout_samples = 10;

// The largest total tried: skewed models do best near it, and a total of
// half the rescale threshold still leaves a long text room to adapt.
constexpr int32_t largest_tried_total = 8192;

// What one text added to one model: (symbol, count) for each symbol it coded.
using SparseTally = std::vector<std::pair<int32_t, int32_t>>;

struct Tallies {
    // By model: the sums over the shaping samples, over all samples, each
    // held-out sample's own tally, and the tallies of the held-out samples
    // joined into texts of up to tallied_bytes.
    std::array<std::vector<int64_t>, coded_model_count> shaping;
    std::array<std::vector<int64_t>, coded_model_count> all;
    std::array<std::vector<SparseTally>, coded_model_count> held_out;
    std::array<std::vector<SparseTally>, coded_model_count> joined;
};

StartingCounts all_ones() {
    StartingCounts counts;
    for (int m = 0; m < coded_model_count; ++m)
        counts.counts[static_cast<std::size_t>(m)].assign(static_cast<std::size_t>(coded_model_symbols(static_cast<CodedModel>(m))), 1);
    return counts;
}

Tallies tally_samples(std::span<const std::string> samples, const ModelContent& content) {
    ModelContent counting = content;
    counting.starting_counts = format_starting_counts(all_ones());
    // No checkpoints: the models are left as the whole text leaves them,
    // not as a stretch coded again does.
    CodecSettings settings;
    settings.checkpoints.first_events = SIZE_MAX;
    const Model model(std::move(counting), settings);

    Tallies tallies;
    for (int m = 0; m < coded_model_count; ++m) {
        const auto symbols = static_cast<std::size_t>(coded_model_symbols(static_cast<CodedModel>(m)));
        tallies.shaping[static_cast<std::size_t>(m)].assign(symbols, 0);
        tallies.all[static_cast<std::size_t>(m)].assign(symbols, 0);
    }
    CompressorWorkspace workspace;
    // What the text coded last added to each model.
    auto tally_of = [&](std::string_view text) {
        compress_text(text.substr(0, tallied_bytes), model.codec_tables(), workspace);
        std::array<SparseTally, coded_model_count> tally;
        for (int m = 0; m < coded_model_count; ++m) {
            const FrequencyModel& coded = model_in(workspace.models, static_cast<CodedModel>(m));
            for (int s = 0; s < coded.size(); ++s)
                if (const int32_t added = coded.frequency(s) - 1; added > 0) tally[static_cast<std::size_t>(m)].emplace_back(s, added);
        }
        return tally;
    };
    std::string joined;
    auto tally_joined = [&] {
        std::array<SparseTally, coded_model_count> tally = tally_of(joined);
        for (std::size_t m = 0; m < tally.size(); ++m) tallies.joined[m].push_back(std::move(tally[m]));
        joined.clear();
    };
    for (std::size_t i = 0; i < samples.size(); ++i) {
        std::array<SparseTally, coded_model_count> tally = tally_of(samples[i]);
        const bool held_out = i % holdout_every == holdout_every - 1;
        for (std::size_t m = 0; m < tally.size(); ++m) {
            for (const auto& [symbol, added] : tally[m]) {
                tallies.all[m][static_cast<std::size_t>(symbol)] += added;
                if (!held_out) tallies.shaping[m][static_cast<std::size_t>(symbol)] += added;
            }
            if (held_out) tallies.held_out[m].push_back(std::move(tally[m]));
        }
        if (!held_out) continue;
        // Samples that are lines of a file come without their line feed.
        if (!joined.empty() && !is_whitespace_byte(static_cast<unsigned char>(joined.back()))) joined += '\n';
        joined += std::string_view(samples[i]).substr(0, tallied_bytes - joined.size());
        if (joined.size() >= tallied_bytes) tally_joined();
    }
    if (!joined.empty()) tally_joined();
    return tallies;
}

// Counts of the tallies' shape adding up to at most `total`: one each, the
// rest shared in proportion.
std::vector<int32_t> counts_shaped(const std::vector<int64_t>& tally, int32_t total) {
    int64_t sum = 0;
    for (int64_t n : tally) sum += n;
    const auto spare = static_cast<int64_t>(total) - static_cast<int64_t>(tally.size());
    std::vector<int32_t> counts(tally.size(), 1);
    for (std::size_t s = 0; s < tally.size(); ++s) counts[s] += static_cast<int32_t>(spare * tally[s] / sum);
    return counts;
}

// Bits the held-out texts cost, each started from `counts` (see the header).
double held_out_bits(const std::vector<SparseTally>& texts, const std::vector<int32_t>& counts) {
    double total_counts = 0;
    for (int32_t c : counts) total_counts += c;
    double nats = 0;
    for (const SparseTally& text : texts) {
        double symbols = 0;
        for (const auto& [symbol, n] : text) {
            const double a = counts[static_cast<std::size_t>(symbol)];
            nats -= std::lgamma(a + n) - std::lgamma(a);
            symbols += n;
        }
        nats += std::lgamma(total_counts + symbols) - std::lgamma(total_counts);
    }
    return nats / std::log(2.0);
}

// Totals tried for a model of `symbols`: from twice its alphabet up, each
// about 1.4 times the last.
std::vector<int32_t> tried_totals(int symbols) {
    std::vector<int32_t> totals;
    for (double t = 16; t <= largest_tried_total + 0.5; t *= std::sqrt(2.0)) {
        const auto total = static_cast<int32_t>(std::lround(t));
        if (total >= 2 * symbols) totals.push_back(total);
    }
    return totals;
}

// The bytes a model's line takes in the counts text.
std::size_t line_bytes(CodedModel model, const std::vector<int32_t>& counts) {
    StartingCounts alone;
    alone.of(model) = counts;
    return format_starting_counts(alone).size() + 1;
}

// Learned counts for one model, or none when they do not pay: the bits
// they save the held-out texts, scaled to all samples, must exceed the bits
// their line takes in the model. Counts held too firmly would keep a longer
// text from adapting: the models of a text made of many samples (a file of
// the lines a model was trained on) must code no worse than from the fixed
// counts.
std::vector<int32_t> learned_model_counts(CodedModel model, const Tallies& tallies, std::size_t sample_count) {
    const auto at = static_cast<std::size_t>(model);
    const std::vector<SparseTally>& held_out = tallies.held_out[at];
    int64_t shaping_symbols = 0;
    for (int64_t n : tallies.shaping[at]) shaping_symbols += n;
    if (shaping_symbols == 0) return {};

    const std::vector<int32_t> fixed = fixed_starting_counts(model);
    const double fixed_bits = held_out_bits(held_out, fixed);
    const double fixed_joined_bits = held_out_bits(tallies.joined[at], fixed);
    double best_bits = fixed_bits;
    int32_t best_total = 0;
    for (int32_t total : tried_totals(coded_model_symbols(model))) {
        const std::vector<int32_t> counts = counts_shaped(tallies.shaping[at], total);
        if (held_out_bits(tallies.joined[at], counts) > fixed_joined_bits) continue;
        const double bits = held_out_bits(held_out, counts);
        if (bits < best_bits) {
            best_bits = bits;
            best_total = total;
        }
    }
    if (best_total == 0) return {};
    std::vector<int32_t> counts = counts_shaped(tallies.all[at], best_total);
    const double saved_bits = (fixed_bits - best_bits) * static_cast<double>(sample_count) / static_cast<double>(held_out.size());
    if (saved_bits <= 8.0 * static_cast<double>(line_bytes(model, counts))) return {};
    return counts;
}

}  // namespace

std::string learn_starting_counts(std::span<const std::string> samples, const ModelContent& content) {
    if (samples.size() / holdout_every < min_holdout_samples) return {};
    const Tallies tallies = tally_samples(samples, content);
    StartingCounts counts;
    for (int m = 0; m < coded_model_count; ++m) {
        const auto model = static_cast<CodedModel>(m);
        counts.of(model) = learned_model_counts(model, tallies, samples.size());
    }
    return format_starting_counts(counts);
}

}  // namespace tarvex
