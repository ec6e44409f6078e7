#include "model/trainer.h"

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <unordered_map>
#include <vector>

#include "model/compact_word_list.h"
#include "model/count_learner.h"
#include "model/model_file.h"
#include "router/router_state.h"
#include "text/case_class.h"
#include "text/segmenter.h"
#include "text/tokenizer.h"
#include "vocab/builtin_tables.h"
#include "vocab/experts.h"
#include "vocab/token_length_limit.h"
#include "vocab/word_index.h"

namespace tarvex {
namespace {

void check_options(const TrainingOptions& options) {
    if (options.min_count < 1) throw std::invalid_argument("min_count must be at least 1");
    if (options.max_entries < 0) throw std::invalid_argument("max_entries must not be negative");
    if (options.phrase_min_count < 1) throw std::invalid_argument("phrase_min_count must be at least 1");
    if (options.router_row_sum < vocabulary_expert_count || options.router_row_sum > RouterTable::rescale_above)
        throw std::invalid_argument("router_row_sum must be between 32 and 128");
}

// Distinct lower-cased tokens, each with a number and a count.
class TokenCounts {
public:
    int32_t add(std::string_view lower) {
        int32_t number = index_.find(lower);
        if (number == WordIndex::not_found) {
            number = static_cast<int32_t>(texts_.size());
            index_.assign(lower, number);
            texts_.emplace_back(lower);
            counts_.push_back(0);
        }
        ++counts_[static_cast<std::size_t>(number)];
        return number;
    }
    std::size_t size() const { return texts_.size(); }
    const std::string& text(int32_t number) const { return texts_[static_cast<std::size_t>(number)]; }
    int64_t count(int32_t number) const { return counts_[static_cast<std::size_t>(number)]; }

private:
    WordIndex index_;
    std::vector<std::string> texts_;
    std::vector<int64_t> counts_;
};

// A window of two or three token numbers; the third is -1 for a pair.
using Phrase = std::array<int32_t, 3>;
struct PhraseHash {
    std::size_t operator()(const Phrase& p) const {
        uint64_t h = 1469598103934665603ull;
        for (int32_t n : p) h = (h ^ static_cast<uint32_t>(n)) * 1099511628211ull;
        return static_cast<std::size_t>(h);
    }
};

struct Candidate {
    std::string text;
    int64_t count;
};

// Words a list entry must never be: the builder's names for its padding ids.
bool looks_like_padding_name(std::string_view entry) {
    constexpr std::string_view prefix = "padding";
    if (entry.size() <= prefix.size() || !entry.starts_with(prefix)) return false;
    return std::all_of(entry.begin() + prefix.size(), entry.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool may_be_entry(std::string_view entry) {
    return entry.size() <= max_token_bytes && !looks_like_padding_name(entry);
}

// The tokens of every sample, each once, lower-cased and counted; then the
// windows of two and three tokens that phrase merging could join, among
// tokens frequent enough for the window to reach phrase_min_count.
std::vector<Candidate> count_candidates(std::span<const std::string> samples, const TrainingOptions& options) {
    TokenCounts tokens;
    std::vector<std::vector<int32_t>> numbers(samples.size());
    std::vector<std::vector<bool>> single_space(samples.size());
    std::string lower;
    // Token by token: a sample of one-byte words would otherwise hold a
    // token list of sixteen times its size.
    for (std::size_t s = 0; s < samples.size(); ++s) {
        TokenCursor cursor(samples[s]);
        Token token;
        while (cursor.next(token)) {
            lower_into(token.word, lower);
            numbers[s].push_back(tokens.add(lower));
            single_space[s].push_back(token.separator == " ");
        }
    }

    std::unordered_map<Phrase, int64_t, PhraseHash> phrases;
    auto frequent = [&](int32_t n) { return tokens.count(n) >= options.phrase_min_count; };
    for (std::size_t s = 0; s < samples.size(); ++s) {
        const std::vector<int32_t>& run = numbers[s];
        for (std::size_t i = 0; i + 1 < run.size(); ++i) {
            if (!single_space[s][i] || !frequent(run[i]) || !frequent(run[i + 1])) continue;
            ++phrases[Phrase{run[i], run[i + 1], -1}];
            if (i + 2 < run.size() && single_space[s][i + 1] && frequent(run[i + 2]))
                ++phrases[Phrase{run[i], run[i + 1], run[i + 2]}];
        }
    }

    std::vector<Candidate> candidates;
    for (std::size_t n = 0; n < tokens.size(); ++n) {
        const auto number = static_cast<int32_t>(n);
        if (tokens.count(number) >= options.min_count && may_be_entry(tokens.text(number)))
            candidates.push_back({tokens.text(number), tokens.count(number)});
    }
    for (const auto& [phrase, count] : phrases) {
        if (count < options.phrase_min_count) continue;
        std::string text = tokens.text(phrase[0]) + " " + tokens.text(phrase[1]);
        if (phrase[2] >= 0) text += " " + tokens.text(phrase[2]);
        if (may_be_entry(text)) candidates.push_back({std::move(text), count});
    }
    // Most frequent first; equal counts in byte order, so that the result
    // does not depend on the order the hash tables hold them in.
    std::sort(candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        return a.count != b.count ? a.count > b.count : a.text < b.text;
    });
    if (static_cast<int64_t>(candidates.size()) > options.max_entries)
        candidates.resize(static_cast<std::size_t>(options.max_entries));
    return candidates;
}

// The samples' entries, then every built-in list entry they lack.
std::string word_list_of(const std::vector<Candidate>& candidates) {
    WordIndex listed;
    listed.reserve(candidates.size());
    std::string list;
    for (const Candidate& c : candidates) {
        listed.assign(c.text, 0);
        list += c.text;
        list += '\n';
    }
    const std::string builtin = embedded_word_list();
    std::string_view rest = builtin;
    while (!rest.empty()) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view entry = rest.substr(0, end);
        if (!listed.contains(entry)) {
            list += entry;
            list += '\n';
        }
        rest.remove_prefix(std::min(end + 1, rest.size()));
    }
    if (!list.empty()) list.pop_back();
    return list;
}

// Counts expert transitions and the uses of each id, token by token.
class SegmentationCounter final : public TokenSink {
public:
    explicit SegmentationCounter(const Vocabulary& vocabulary)
        : vocabulary_(vocabulary),
          counts_(static_cast<std::size_t>(vocabulary_expert_count),
                  std::vector<int32_t>(static_cast<std::size_t>(vocabulary_expert_count), 0)),
          id_uses_(vocabulary.id_to_word.size(), 0) {}

    // The router starts each text at expert 0.
    void start_sample() { previous_ = 0; }

    void accept(const Token& token) override {
        lower_into(token.word, lower_);
        const int32_t id = vocabulary_.word_to_id.find(lower_);
        const bool coded_as_word = id != WordIndex::not_found && case_class(token.word) != CaseClass::Mixed;
        const auto expert = static_cast<std::size_t>(coded_as_word ? id / vocabulary_.capacity_per_expert : escape_expert);
        if (coded_as_word) ++id_uses_[static_cast<std::size_t>(id)];
        int32_t& count = counts_[previous_][expert];
        if (count < INT32_MAX) ++count;
        previous_ = expert;
    }

    RouterState take_transitions() { return std::move(counts_); }
    int64_t uses_of(int32_t id) const { return id_uses_[static_cast<std::size_t>(id)]; }

private:
    const Vocabulary& vocabulary_;
    RouterState counts_;
    std::vector<int64_t> id_uses_;
    std::size_t previous_ = 0;
    std::string lower_;
};

// Segments every sample with the model. The router's transitions: one per
// token, from the previous token's expert (0 before the first) to this
// one's, 31 for a token spelled out. Counted as segmentation hands over
// each token, so that no sample's token list is held.
SegmentationCounter segment_samples(std::span<const std::string> samples, const Model& model) {
    SegmentationCounter counter(model.vocabulary());
    for (const std::string& sample : samples) {
        counter.start_sample();
        segment_into(sample, model.vocabulary().word_to_id, model.codec_tables().segmentation(), counter);
    }
    return counter;
}

// The samples' entries, those segmentation codes most often first: a
// lower id has a cheaper slot. Entries coded equally often keep their order
// (by the samples' count), so the result stays deterministic. False when
// the order does not change.
bool ranked_by_use(std::vector<Candidate>& candidates, const Model& model, const SegmentationCounter& uses) {
    std::vector<std::pair<int64_t, std::size_t>> order;
    order.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const int32_t id = model.vocabulary().word_to_id.find(candidates[i].text);
        order.emplace_back(id == WordIndex::not_found ? 0 : uses.uses_of(id), i);
    }
    std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    bool changed = false;
    std::vector<Candidate> ranked;
    ranked.reserve(candidates.size());
    for (std::size_t i = 0; i < order.size(); ++i) {
        changed = changed || order[i].second != i;
        ranked.push_back(std::move(candidates[order[i].second]));
    }
    candidates = std::move(ranked);
    return changed;
}

// Each row to about `row_sum`: every count at least 1, the rest shared in
// proportion to the transitions seen. A row never seen (an expert the
// samples never left) takes the transitions of all rows pooled, which say
// more than all ones of where any word goes next.
RouterState scaled(const RouterState& counts, int32_t row_sum) {
    std::vector<int64_t> pooled(counts.empty() ? 0 : counts[0].size(), 0);
    for (const std::vector<int32_t>& row : counts)
        for (std::size_t c = 0; c < row.size(); ++c) pooled[c] += row[c];
    RouterState table = counts;
    for (std::vector<int32_t>& row : table) {
        int64_t total = 0;
        for (int32_t c : row) total += c;
        std::vector<int64_t> seen(row.begin(), row.end());
        if (total == 0) {
            seen = pooled;
            for (int64_t c : seen) total += c;
        }
        const int64_t spare = row_sum - static_cast<int64_t>(row.size());
        for (std::size_t c = 0; c < row.size(); ++c)
            row[c] = static_cast<int32_t>(1 + (total > 0 ? seen[c] * spare / total : 0));
    }
    return table;
}

// The counts, unless they would make the model too large for the compact
// model file (a list of many megabytes of its own entries).
std::string storable_counts(std::string counts, const ModelContent& content) {
    const std::size_t body = describe_word_list(content.word_list).size() + content.router_text.size() + counts.size();
    return body > max_inflated_body_bytes ? std::string() : counts;
}

}  // namespace

ModelContent train_model(std::span<const std::string> samples, const TrainingOptions& options) {
    check_options(options);
    std::vector<Candidate> candidates = count_candidates(samples, options);
    const std::string builtin_router(embedded_router_state);
    ModelContent content{word_list_of(candidates), builtin_router};
    std::optional<Model> with_builtin_router(std::in_place, content);
    if (ranked_by_use(candidates, *with_builtin_router, segment_samples(samples, *with_builtin_router))) {
        content.word_list = word_list_of(candidates);
        with_builtin_router.emplace(content);
    }
    content.router_text = format_router_state(
        scaled(segment_samples(samples, *with_builtin_router).take_transitions(), options.router_row_sum));
    with_builtin_router.reset();
    if (options.starting_counts) content.starting_counts = storable_counts(learn_starting_counts(samples, content), content);
    return content;
}

}  // namespace tarvex
