/*
 * Turns the counts text into one vector per model and back, refusing text that breaks a rule with
 * InvalidStartingCounts. parse_starting_counts splits the text into lines, model_index_of finds
 * the model and counts_of_line reads its counts through count_of. These steps let some odd
 * spellings through; formatting the result again and comparing it with the text catches those.
 */
#include "codec/starting_counts.h"

#include <algorithm>
#include <charconv>


namespace tarvex {
namespace {

// Indexed by CodedModel, so the order must match the enum: parsing casts a position found here
// straight to a CodedModel.
constexpr std::array<std::string_view, coded_model_count> model_names{
    "kind", "case", "expert", "separator", "byte", "slot", "distance", "repeat_length", "length"};

[[noreturn]] void refuse(const std::string& why) { throw InvalidStartingCounts("the starting counts " + why); }

int model_index_of(std::string_view name) {
    const auto found = std::find(model_names.begin(), model_names.end(), name);
    if (found == model_names.end()) refuse("name no model \"" + std::string(name) + "\"");
    return static_cast<int>(found - model_names.begin());
}

// One count: decimal digits, from 1 to the largest total.
int32_t count_of(std::string_view field, std::string_view model) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    // The whole field must be digits, so "12x" fails on the end check and an empty field on the
    // error. A leading zero passes here: "007" reads as 7 and is refused only when the text is
    // compared with its formatted form.
    if (error != std::errc() || end != field.data() + field.size() || value < 1 || value > max_starting_total)
        refuse("of " + std::string(model) + " hold \"" + std::string(field) + "\", not a count from 1 to " +
               std::to_string(max_starting_total));
    return value;
}

std::vector<int32_t> counts_of_line(std::string_view fields, CodedModel model) {
    const std::string_view name = coded_model_name(model);
    const auto symbols = static_cast<std::size_t>(coded_model_symbols(model));
    std::vector<int32_t> counts;
    int64_t total = 0;
    while (!fields.empty()) {
        const std::size_t end = std::min(fields.find(' '), fields.size());
        // Checked before the count is read, so a line never stores more counts than its model has
        // symbols.
        if (counts.size() == symbols) refuse("of " + std::string(name) + " have more than its " + std::to_string(symbols) + " symbols");
        counts.push_back(count_of(fields.substr(0, end), name));
        total += counts.back();
        // Drops the field and the space after it; the last field has no space, and the min keeps
        // the cut within the view. A single space at the line's end therefore goes unnoticed here
        // and is left to the comparison in parse_starting_counts.
        fields.remove_prefix(std::min(end + 1, fields.size()));
    }
    if (counts.size() != symbols)
        refuse("of " + std::string(name) + " are " + std::to_string(counts.size()) + ", not one for each of its " +
               std::to_string(symbols) + " symbols");
    if (total > max_starting_total)
        refuse("of " + std::string(name) + " add up to " + std::to_string(total) + ", more than the " +
               std::to_string(max_starting_total) + " a model may start from");
    return counts;
}

}  // namespace

std::string_view coded_model_name(CodedModel model) { return model_names[static_cast<std::size_t>(model)]; }

bool StartingCounts::empty() const {
    return std::all_of(counts.begin(), counts.end(), [](const std::vector<int32_t>& c) { return c.empty(); });
}

StartingCounts parse_starting_counts(std::string_view text) {
    StartingCounts parsed;
    if (text.empty()) return parsed;
    if (text.size() > max_starting_counts_bytes)
        refuse("take " + std::to_string(text.size()) + " bytes, more than the " + std::to_string(max_starting_counts_bytes) +
               " of every model's at their largest");
    int previous = -1;
    std::string_view rest = text;
    while (true) {
        const std::size_t end = std::min(rest.find('\n'), rest.size());
        const std::string_view line = rest.substr(0, end);
        const std::size_t name_end = std::min(line.find(' '), line.size());
        const int index = model_index_of(line.substr(0, name_end));
        // Indexes must rise but may skip: kind (0) then byte (4) is fine, while case (1) after
        // byte is refused, as is a second byte.
        if (index <= previous)
            refuse("give " + std::string(model_names[static_cast<std::size_t>(index)]) +
                   " out of order or twice; each model at most once, in the order kind, case, expert, separator, "
                   "byte, slot, distance, repeat_length, length");
        previous = index;
        // A line with a name alone gives no fields and is refused for its number of counts, so an
        // empty vector in the result means the model had no line.
        parsed.counts[static_cast<std::size_t>(index)] =
            counts_of_line(line.substr(std::min(name_end + 1, line.size())), static_cast<CodedModel>(index));
        // No line feed was left, so this was the last line. After a final line feed the loop runs
        // once more on an empty line, whose empty name matches no model.
        if (end == rest.size()) break;
        rest.remove_prefix(end + 1);
    }
    // Any other spelling of the same counts (a zero in front, two spaces, a
    // line feed at the end) would give the same model another id.
    if (format_starting_counts(parsed) != text) refuse("are not written in their one form: single spaces, no leading zeros, no empty line");
    return parsed;
}

std::string format_starting_counts(const StartingCounts& counts) {
    std::string text;
    for (int i = 0; i < coded_model_count; ++i) {
        const std::vector<int32_t>& model = counts.counts[static_cast<std::size_t>(i)];
        if (model.empty()) continue;
        // The line feed goes between lines, not after each, so the text does not end in one.
        if (!text.empty()) text += '\n';
        text += model_names[static_cast<std::size_t>(i)];
        for (int32_t count : model) {
            text += ' ';
            text += std::to_string(count);
        }
    }
    return text;
}

}  // namespace tarvex
