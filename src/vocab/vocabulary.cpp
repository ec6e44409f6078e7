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

// Trims a line to its entry in `entry`, which is left empty when the line
// holds none. Only spaces go at the front: a leading tab is part of the
// entry. Lower-casing is byte-wise ASCII, independent of the locale.
void entry_into(std::string_view line, std::string& entry) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n' || line.back() == ' '))
        line.remove_suffix(1);
    while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    entry.assign(line);
    for (char& c : entry)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// The decoder could not give back a longer entry, so the whole list is
// refused: a vocabulary without the entry would code other ids.
void check_entry_length(const std::string& entry, std::string_view source, std::size_t line) {
    if (entry.size() <= max_token_bytes) return;
    throw std::length_error(std::string(source) + " line " + std::to_string(line) + ": an entry of " +
                            std::to_string(entry.size()) + " bytes, more than the " +
                            std::to_string(max_token_bytes) + " a word can have");
}

// Calls visit(entry) for each entry of the list, then for each affix and
// N-Gram of the tables (which fill in what the list lacks, as they stand),
// repeats included. `source` names the list in errors.
template <class Visit>
void for_each_entry(std::string_view text, std::string_view source, Visit&& visit) {
    std::string entry;
    for (std::size_t line = 1; !text.empty(); ++line) {
        const std::size_t end = text.find('\n');
        entry_into(text.substr(0, end), entry);
        check_entry_length(entry, source, line);
        if (!entry.empty()) visit(std::string_view(entry));
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    }
    for (std::string_view affix : builtin_affixes) visit(affix);
    for (std::string_view ngram : builtin_ngrams) visit(ngram);
}

// N-Grams, then common words, then affixes, each in table order and each
// once, as far as the entries hold them: these get the lowest ids.
std::vector<std::string_view> priority_entries(const WordIndex& entries) {
    WordIndex taken;
    std::vector<std::string_view> priority;
    auto add_present = [&](const auto& table) {
        for (std::string_view entry : table) {
            if (!entries.contains(entry) || taken.contains(entry)) continue;
            taken.assign(entry, 0);
            priority.push_back(entry);
        }
    };
    add_present(builtin_ngrams);
    add_present(builtin_common_words);
    add_present(builtin_affixes);
    return priority;
}

}  // namespace

Vocabulary load_vocabulary(const std::string& path, std::ostream& log) {
    if (std::optional<std::string> text = read_file(path)) return build_vocabulary(*text, "'" + path + "'", log);
    log << "'" << path << "' not found on disk. Loading embedded vocabulary chunks from binary...\n";
    return build_vocabulary(embedded_word_list(), "the embedded word list", log);
}

Vocabulary build_vocabulary(std::string_view list_text, std::string_view source, std::ostream& log) {
    // Memory follows the distinct entries, and nothing is sized from the
    // count of lines (which blank lines and repeats inflate, up to a million
    // for a list of a megabyte): the entries are numbered in order of first
    // appearance in the index that becomes word_to_id, whose key bytes then
    // give them back in that order, and the list is laid out in id order in
    // one allocation of its final size.
    WordIndex index;
    std::vector<uint32_t> lengths;  // of the distinct entries, in order of first appearance
    for_each_entry(list_text, source, [&](std::string_view entry) {
        if (index.contains(entry)) return;
        index.assign(entry, static_cast<int32_t>(lengths.size()));
        lengths.push_back(static_cast<uint32_t>(entry.size()));
    });
    const auto count = static_cast<int32_t>(lengths.size());
    log << "Loaded " << count << " unique tokens (including N-Grams).\n";

    Vocabulary vocabulary;
    vocabulary.expert_count = vocabulary_expert_count;
    vocabulary.capacity_per_expert = (count + vocabulary_expert_count - 1) / vocabulary_expert_count;
    log << "Experts: " << vocabulary.expert_count
        << " | Capacity/Exp: " << vocabulary.capacity_per_expert << "\n";

    // The priority entries first, then every other entry in order of first
    // appearance. The unused top ids of the last experts get placeholder
    // entries so that every (expert, slot) pair names an entry.
    const int32_t total = vocabulary.expert_count * vocabulary.capacity_per_expert;
    std::vector<std::string>& ordered = vocabulary.id_to_word;
    ordered.reserve(static_cast<std::size_t>(total));
    std::vector<bool> is_priority(lengths.size());
    for (std::string_view entry : priority_entries(index)) {
        ordered.emplace_back(entry);
        is_priority[static_cast<std::size_t>(index.find(entry))] = true;
    }
    std::string_view bytes = index.key_bytes();
    for (std::size_t number = 0; number < lengths.size(); ++number) {
        if (!is_priority[number]) ordered.emplace_back(bytes.substr(0, lengths[number]));
        bytes.remove_prefix(lengths[number]);
    }
    lengths = {};
    for (int32_t id = count; id < total; ++id) ordered.push_back("padding" + std::to_string(id));

    // The same index, each entry now mapped to its id. A padding entry may
    // equal a list entry (a custom list can hold digits); assigning in id
    // order lets the larger id win.
    index.reserve(static_cast<std::size_t>(total));
    for (int32_t id = 0; id < total; ++id) index.assign(ordered[static_cast<std::size_t>(id)], id);
    vocabulary.word_to_id = std::move(index);
    return vocabulary;
}

}  // namespace tarvex
