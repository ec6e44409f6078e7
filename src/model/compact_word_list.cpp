#include "model/compact_word_list.h"

#include <span>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "model/model.h"
#include "vocab/builtin_tables.h"

namespace tarvex {
namespace {

enum class Rule : uint8_t { nothing_follows = 0, builtin_rest_follows = 1 };

// The tag of an own entry that is spelled out; built-in line i is i + 1.
constexpr uint32_t spelled_entry = 0;

// The lines of `text`, split at line feeds: one more than it has line feeds.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    for (;;) {
        const std::size_t end = text.find('\n');
        lines.push_back(text.substr(0, end));
        if (end == std::string_view::npos) return lines;
        text.remove_prefix(end + 1);
    }
}

// The embedded word list cut into its lines, built once and shared: the
// lines are views into the text it keeps.
struct BuiltinLines {
    std::string text = embedded_word_list();
    std::vector<std::string_view> lines = lines_of(text);
};

const BuiltinLines& builtin_lines() {
    static const BuiltinLines builtin;
    return builtin;
}

// ---- writing ----

void put_varint(std::string& out, uint32_t value) {
    while (value >= 0x80) {
        out.push_back(static_cast<char>(0x80 | (value & 0x7f)));
        value >>= 7;
    }
    out.push_back(static_cast<char>(value));
}

// How many leading lines are left once the longest tail of `lines` that is
// a subsequence of the built-in lines is taken off, matched from the back.
// When the tail is what the rule adds, matching from the back finds each
// of its lines at the built-in line the rule took it from (the built-in
// lines between are own entries, never equal to a line of the tail), so
// the count is at most the list's true number of own entries.
std::size_t lines_before_builtin_tail(const std::vector<std::string_view>& lines,
                                      const std::vector<std::string_view>& builtin) {
    std::size_t line = lines.size();
    for (std::size_t b = builtin.size(); line > 0 && b > 0; --b)
        if (lines[line - 1] == builtin[b - 1]) --line;
    return line;
}

// Whether the rule, after the first `own_count` lines, gives exactly the rest.
bool rule_gives_the_rest(const std::vector<std::string_view>& lines, std::size_t own_count,
                         const std::vector<std::string_view>& builtin) {
    const std::unordered_set<std::string_view> own(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(own_count));
    std::size_t next = own_count;
    for (std::string_view line : builtin) {
        if (own.contains(line)) continue;
        if (next == lines.size() || lines[next] != line) return false;
        ++next;
    }
    return next == lines.size();
}

// Each own entry as a reference to the first built-in line equal to it,
// when that line has not been referred to yet, and spelled out otherwise.
void put_own_entries(std::string& out, std::span<const std::string_view> own,
                     const std::vector<std::string_view>& builtin) {
    std::unordered_map<std::string_view, uint32_t> first_line;
    first_line.reserve(builtin.size());
    for (std::size_t i = builtin.size(); i-- > 0;) first_line[builtin[i]] = static_cast<uint32_t>(i);
    std::vector<bool> referred(builtin.size());
    std::string spelled;
    put_varint(out, static_cast<uint32_t>(own.size()));
    for (std::string_view entry : own) {
        const auto found = first_line.find(entry);
        if (found != first_line.end() && !referred[found->second]) {
            referred[found->second] = true;
            put_varint(out, found->second + 1);
        } else {
            put_varint(out, spelled_entry);
            spelled += entry;
            spelled += '\n';
        }
    }
    out += spelled;
}

// ---- reading ----

// Reads a description front to back; every read checks what is left.
class DescriptionReader {
public:
    explicit DescriptionReader(std::string_view& body) : body_(body) {}

    uint8_t byte() {
        need(1);
        const auto value = static_cast<uint8_t>(body_.front());
        body_.remove_prefix(1);
        return value;
    }

    uint32_t varint() {
        uint64_t value = 0;
        for (int shift = 0; shift < 35; shift += 7) {
            const uint8_t b = byte();
            value |= uint64_t{b & 0x7fu} << shift;
            if ((b & 0x80) == 0) {
                if (value > UINT32_MAX) break;
                return static_cast<uint32_t>(value);
            }
        }
        throw InvalidModel("a number in the word list's description is past the 32-bit range");
    }

    // The bytes up to the next line feed, which is passed over.
    std::string_view line() {
        const std::size_t end = body_.find('\n');
        if (end == std::string_view::npos) need(body_.size() + 1);
        const std::string_view value = body_.substr(0, end);
        body_.remove_prefix(end + 1);
        return value;
    }

private:
    void need(uint64_t count) const {
        if (count > body_.size()) throw InvalidModel("the body ends inside the word list's description");
    }
    std::string_view& body_;
};

// The word list as it is put together, never past the size it may have.
class ListBuilder {
public:
    explicit ListBuilder(uint64_t max_bytes) : max_bytes_(max_bytes) {}

    void add(std::string_view entry) {
        const uint64_t separator = started_ ? 1 : 0;
        if (list_.size() + separator + entry.size() > max_bytes_)
            throw InvalidModel("the word list grows past the " + std::to_string(max_bytes_) +
                               " bytes the header gives it");
        if (started_) list_ += '\n';
        list_ += entry;
        started_ = true;
    }

    std::string take() { return std::move(list_); }

private:
    uint64_t max_bytes_;
    std::string list_;
    bool started_ = false;
};

Rule rule_of(uint8_t byte) {
    if (byte > static_cast<uint8_t>(Rule::builtin_rest_follows))
        throw InvalidModel("the word list's rule is " + std::to_string(byte) + ", not 0 (nothing follows the own entries) "
                           "or 1 (the rest of the built-in list follows)");
    return static_cast<Rule>(byte);
}

uint32_t own_entry_count(DescriptionReader& reader) {
    const uint32_t count = reader.varint();
    if (count > max_model_entries)
        throw InvalidModel("the word list has " + std::to_string(count) + " own entries, more than the " +
                           std::to_string(max_model_entries) + " a model can address");
    return count;
}

// The tags of `count` own entries, each checked: a built-in line past the
// list's end, or one referred to twice, is refused. Each line at most once:
// what references add is bounded by the built-in list's size, whatever the
// description's length. Every tag takes a byte of the body, so the tags
// held are bounded by the body too.
std::vector<uint32_t> own_entry_tags(DescriptionReader& reader, uint32_t count, std::size_t builtin_count) {
    std::vector<uint32_t> tags;
    std::vector<bool> referred(builtin_count);
    for (uint32_t number = 1; number <= count; ++number) {
        const uint32_t tag = reader.varint();
        tags.push_back(tag);
        if (tag == spelled_entry) continue;
        const uint32_t line = tag - 1;
        const std::string where = "own entry " + std::to_string(number) + " refers to built-in line " + std::to_string(line);
        if (line >= builtin_count)
            throw InvalidModel(where + ", past the last (" + std::to_string(builtin_count - 1) + ")");
        if (referred[line]) throw InvalidModel(where + " a second time");
        referred[line] = true;
    }
    return tags;
}

}  // namespace

std::string describe_word_list(std::string_view word_list) {
    const std::vector<std::string_view>& builtin = builtin_lines().lines;
    const std::vector<std::string_view> lines = lines_of(word_list);
    std::size_t own_count = lines_before_builtin_tail(lines, builtin);
    const bool rest_is_builtin = rule_gives_the_rest(lines, own_count, builtin);
    if (!rest_is_builtin) own_count = lines.size();
    std::string out;
    out.push_back(static_cast<char>(rest_is_builtin ? Rule::builtin_rest_follows : Rule::nothing_follows));
    put_own_entries(out, std::span(lines).first(own_count), builtin);
    return out;
}

std::string expand_word_list(std::string_view& body, uint64_t max_bytes) {
    DescriptionReader reader(body);
    const Rule rule = rule_of(reader.byte());
    const uint32_t count = own_entry_count(reader);
    const std::vector<std::string_view>& builtin = builtin_lines().lines;
    const std::vector<uint32_t> tags = own_entry_tags(reader, count, builtin.size());
    std::unordered_set<std::string_view> own;  // kept only when the rule filters by it
    ListBuilder list(max_bytes);
    for (uint32_t tag : tags) {
        const std::string_view entry = tag == spelled_entry ? reader.line() : builtin[tag - 1];
        list.add(entry);
        if (rule == Rule::builtin_rest_follows) own.insert(entry);
    }
    if (rule == Rule::builtin_rest_follows)
        for (std::string_view line : builtin)
            if (!own.contains(line)) list.add(line);
    return list.take();
}

uint64_t max_expanded_word_list_bytes(uint64_t description_bytes) {
    return description_bytes + 2 * (uint64_t{builtin_lines().text.size()} + 1);
}

}  // namespace tarvex
