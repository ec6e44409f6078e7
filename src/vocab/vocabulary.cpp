#include "vocab/vocabulary.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "vocab/builtin_tables.h"
#include "vocab/experts.h"
#include "vocab/token_length_limit.h"

namespace tarvex {
namespace {

// The word-list file's bytes, or nothing when it cannot be opened. Binary
// mode keeps the bytes exactly as stored; carriage returns are trimmed
// with the other line endings.
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Trims a line to its entry, or returns an empty string when the line
// holds none. Only spaces go at the front: a leading tab is part of the
// entry. Lower-casing is byte-wise ASCII, independent of the locale.
std::string entry_of(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    std::string entry{line};
    for (char& c : entry)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return entry;
}

// Entries in order of first appearance; repeats are dropped.
class DistinctEntries {
public:
    explicit DistinctEntries(std::size_t expected = 0) {
        seen_.reserve(expected);
        order_.reserve(expected);
    }
    void add(std::string entry) {
        if (seen_.contains(entry)) return;
        seen_.assign(entry, static_cast<int32_t>(order_.size()));
        order_.push_back(std::move(entry));
    }
    bool contains(std::string_view entry) const { return seen_.contains(entry); }
    const std::vector<std::string>& order() const { return order_; }
    std::vector<std::string> take_order() { return std::move(order_); }

private:
    std::vector<std::string> order_;
    WordIndex seen_;
};

// The decoder could not give back a longer entry, so the whole list is
// refused: a vocabulary without the entry would code other ids.
void check_entry_length(const std::string& entry, std::string_view source, std::size_t line) {
    if (entry.size() <= max_token_bytes) return;
    throw std::length_error(std::string(source) + " line " + std::to_string(line) + ": an entry of " +
                            std::to_string(entry.size()) + " bytes, more than the " +
                            std::to_string(max_token_bytes) + " a word can have");
}

// `source` names the list in errors.
DistinctEntries collect_entries(std::string_view text, std::string_view source) {
    // Sized for every line at once: the index is then filled without rehashing.
    const auto lines = static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    DistinctEntries entries(lines + builtin_affixes.size() + builtin_ngrams.size());
    for (std::size_t line = 1; !text.empty(); ++line) {
        std::size_t end = text.find('\n');
        std::string entry = entry_of(text.substr(0, end));
        check_entry_length(entry, source, line);
        if (!entry.empty()) entries.add(std::move(entry));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    // The tables fill in what the list lacks, as they stand.
    for (std::string_view affix : builtin_affixes) entries.add(std::string{affix});
    for (std::string_view ngram : builtin_ngrams) entries.add(std::string{ngram});
    return entries;
}

// N-Grams, then common words, then affixes first, each in table order; then
// the rest in list order. Table entries thus get the lowest ids.
std::vector<std::string> priority_order(DistinctEntries entries) {
    DistinctEntries priority;
    auto add_present = [&](const auto& table) {
        for (std::string_view entry : table)
            if (entries.contains(entry)) priority.add(std::string{entry});
    };
    add_present(builtin_ngrams);
    add_present(builtin_common_words);
    add_present(builtin_affixes);

    std::vector<std::string> ordered = priority.order();
    ordered.reserve(entries.order().size());
    for (std::string& entry : entries.take_order()) {
        if (!priority.contains(entry)) ordered.push_back(std::move(entry));
    }
    return ordered;
}

}  // namespace

Vocabulary load_vocabulary(const std::string& path, std::ostream& log) {
    if (std::optional<std::string> text = read_file(path)) return build_vocabulary(*text, "'" + path + "'", log);
    log << "'" << path << "' not found on disk. Loading embedded vocabulary chunks from binary...\n";
    return build_vocabulary(embedded_word_list(), "the embedded word list", log);
}

Vocabulary build_vocabulary(std::string_view list_text, std::string_view source, std::ostream& log) {
    std::vector<std::string> ordered = priority_order(collect_entries(list_text, source));

    const auto count = static_cast<int32_t>(ordered.size());
    log << "Loaded " << count << " unique tokens (including N-Grams).\n";

    Vocabulary vocabulary;
    vocabulary.expert_count = vocabulary_expert_count;
    vocabulary.capacity_per_expert = (count + vocabulary_expert_count - 1) / vocabulary_expert_count;
    log << "Experts: " << vocabulary.expert_count
        << " | Capacity/Exp: " << vocabulary.capacity_per_expert << "\n";

    // The unused top ids of the last experts get placeholder entries so that
    // every (expert, slot) pair names an entry.
    const int32_t total = vocabulary.expert_count * vocabulary.capacity_per_expert;
    vocabulary.id_to_word = std::move(ordered);
    vocabulary.id_to_word.reserve(static_cast<std::size_t>(total));
    for (int32_t id = count; id < total; ++id)
        vocabulary.id_to_word.push_back("padding" + std::to_string(id));

    // A padding entry may equal a list entry (a custom list can hold
    // digits); assigning in id order lets the larger id win.
    vocabulary.word_to_id.reserve(static_cast<std::size_t>(total));
    for (int32_t id = 0; id < total; ++id)
        vocabulary.word_to_id.assign(vocabulary.id_to_word[static_cast<std::size_t>(id)], id);
    return vocabulary;
}

}  // namespace tarvex
