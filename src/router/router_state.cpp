/*
 * Supplies the table of transition counts, from a file or from text built into the program. A
 * short list of exceptions is expanded at compile time into the same bracketed text that files
 * use, so both sources go through one parser. That parser takes whatever rows it finds; the 32 x
 * 32 check is a separate step that the loader applies to a table read from disk.
 */
#include "router/router_state.h"

#include <array>
#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>

#include "vocab/experts.h"

namespace tarvex {
namespace {

// The built-in table is all ones but for these transitions, learnt from
// English text: mostly into and out of the first experts, where the most
// frequent words lie, and around the escape expert 31.
struct Transition {
    int previous;
    int next;
    int count;
};
constexpr std::array<Transition, 15> learnt_transitions{{
    {0, 0, 16}, {0, 2, 9},  {0, 4, 3},   {0, 16, 4},  {0, 31, 3},
    {1, 0, 4},  {2, 0, 8},  {2, 31, 3},  {4, 0, 4},   {15, 16, 2},
    {16, 0, 2}, {16, 2, 2}, {16, 4, 2},  {16, 15, 2}, {31, 1, 4},
}};

// A pair that is not listed counts 1: (0, 0) gives 16, while (0, 1) gives 1.
constexpr int builtin_count(int previous, int next) {
    for (const Transition& t : learnt_transitions)
        if (t.previous == previous && t.next == next) return t.count;
    return 1;
}

// Writes the table text into `out` (when given) and returns its length, so
// that the same code sizes the buffer and fills it at compile time.
constexpr std::size_t format_builtin(char* out) {
    std::size_t length = 0;
    auto put = [&](std::string_view s) {
        for (char c : s) {
            if (out) out[length] = c;
            ++length;
        }
    };
    constexpr std::string_view digits = "0123456789";
    put("[[");
    for (int row = 0; row < vocabulary_expert_count; ++row) {
        if (row > 0) put("], [");
        for (int column = 0; column < vocabulary_expert_count; ++column) {
            if (column > 0) put(", ");
            int count = builtin_count(row, column);
            // At most two digits are written, so a listed count must stay below 100: 16 puts "1"
            // and then "6", 9 puts only "9".
            if (count >= 10) put(digits.substr(static_cast<std::size_t>(count / 10), 1));
            put(digits.substr(static_cast<std::size_t>(count % 10), 1));
        }
    }
    put("]]");
    return length;
}

// The array is exactly as long as the text and has no terminating null, so it must be read
// together with its size.
constexpr auto builtin_text = [] {
    std::array<char, format_builtin(nullptr)> text{};
    format_builtin(text.data());
    return text;
}();

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The caller passes only digits with an optional leading minus, so being out of range is the one
// error left to handle: -2147483648 is read, 2147483648 throws.
int32_t to_int32(std::string_view number) {
    int32_t value = 0;
    auto [end, error] = std::from_chars(number.data(), number.data() + number.size(), value);
    if (error == std::errc::result_out_of_range) throw std::out_of_range("stoi argument out of range");
    return value;
}

// Only a file that cannot be opened gives nullopt. An empty file gives an empty string, which then
// fails the size check as "0 rows".
std::optional<std::string> read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void require_full_table(const RouterState& table, const std::string& path) {
    const auto experts = static_cast<std::size_t>(vocabulary_expert_count);
    std::string problem;
    if (table.size() != experts) {
        problem = std::to_string(table.size()) + " rows";
    } else {
        // Stops at the first row of the wrong length, so the message names the lowest such row.
        for (std::size_t row = 0; row < experts && problem.empty(); ++row)
            if (table[row].size() != experts)
                problem = "row " + std::to_string(row) + " has " + std::to_string(table[row].size()) + " counts";
    }
    if (!problem.empty())
        throw std::length_error("router state '" + path + "' is not a 32 x 32 table: " + problem);
}

}  // namespace

const std::string_view embedded_router_state{builtin_text.data(), builtin_text.size()};

RouterState parse_router_state(std::string_view text) {
    RouterState rows;
    std::vector<int32_t> open_row;
    bool bracket_seen = false;
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        if (c == '[') {
            // A new row starts: numbers collected since the last "[" were not a row.
            if (bracket_seen) open_row.clear();
            bracket_seen = true;
            ++i;
        } else if (c == ']') {
            // With no numbers collected there is no row to add. In "[[1, 2], [3, 4]]" the last
            // bracket closes the outer list and is passed over here.
            if (!open_row.empty()) {
                rows.push_back(std::move(open_row));
                // A moved-from vector has no guaranteed content, so it is emptied before the next
                // row collects into it.
                open_row.clear();
                bracket_seen = false;
            }
            ++i;
        } else if (is_digit(c) || (c == '-' && i + 1 < text.size() && is_digit(text[i + 1]))) {
            // The minus or first digit is already accepted, so the scan starts one further on.
            // Since a point is skipped like any other character, "1.5" is read as two numbers, 1
            // and 5.
            std::size_t end = i + 1;
            while (end < text.size() && is_digit(text[end])) ++end;
            open_row.push_back(to_int32(text.substr(i, end - i)));
            i = end;
        } else {
            ++i;
        }
    }
    // Numbers that no "]" has closed are dropped: "[1, 2" gives no row.
    return rows;
}

std::string format_router_state(const RouterState& table) {
    std::string text = "[";
    for (std::size_t row = 0; row < table.size(); ++row) {
        text += row == 0 ? "[" : ", [";
        for (std::size_t column = 0; column < table[row].size(); ++column) {
            if (column > 0) text += ", ";
            text += std::to_string(table[row][column]);
        }
        text += "]";
    }
    text += "]";
    return text;
}

RouterState load_router_state(const std::string& path, std::ostream& log) {
    // The built-in table stands in only for a file that cannot be opened. One that opens but holds
    // a bad table throws, so its contents are never silently replaced.
    if (std::optional<std::string> text = read_file(path)) {
        RouterState table = parse_router_state(*text);
        require_full_table(table, path);
        return table;
    }
    log << "[WARN] Router state '" << path << "' not found on disk. Loading embedded router state from memory.\n";
    return parse_router_state(embedded_router_state);
}

}  // namespace tarvex
