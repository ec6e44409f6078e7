#include "text/long_key_automaton.h"

#include <algorithm>
#include <array>
#include <numeric>
#include <stdexcept>

namespace tarvex {

namespace {

struct Range {
    std::size_t begin;
    std::size_t end;
};

// The byte `depth` places from the end of the key: the trie spells keys backwards.
unsigned char byte_from_end(std::string_view key, std::size_t depth) {
    return static_cast<unsigned char>(key[key.size() - 1 - depth]);
}

// Orders `group` (key numbers) by their byte `depth` places from the end.
// Large groups by counting, so that the whole build stays linear in the
// keys' bytes; small ones, nearly all of them, in place.
void sort_by_byte(std::span<uint32_t> group, std::span<const std::string_view> keys, std::size_t depth,
                  std::vector<uint32_t>& scratch) {
    auto byte_of = [&](uint32_t key) { return byte_from_end(keys[key], depth); };
    if (group.size() <= 64) {
        std::sort(group.begin(), group.end(), [&](uint32_t a, uint32_t b) { return byte_of(a) < byte_of(b); });
        return;
    }
    std::array<std::size_t, 257> starts{};
    for (const uint32_t key : group) ++starts[byte_of(key) + 1];
    std::partial_sum(starts.begin(), starts.end(), starts.begin());
    scratch.resize(group.size());
    for (const uint32_t key : group) scratch[starts[byte_of(key)]++] = key;
    std::copy(scratch.begin(), scratch.begin() + static_cast<std::ptrdiff_t>(group.size()), group.begin());
}

}  // namespace

LongKeyAutomaton::LongKeyAutomaton(std::span<const std::string_view> keys) {
    build_trie(keys);
    root_children_.fill(no_node);
    for (uint32_t next = first_child_[root]; next < first_child_[root + 1]; ++next) root_children_[label_[next]] = next;
    link_failures();
}

void LongKeyAutomaton::build_trie(std::span<const std::string_view> keys) {
    // Level by level: the keys that pass through a node form one range of
    // `order`, cut into its children's ranges by their next byte.
    std::vector<uint32_t> order(keys.size());
    if (keys.size() >= no_node) throw std::length_error("LongKeyAutomaton: too many keys");
    std::iota(order.begin(), order.end(), uint32_t{0});
    std::vector<uint32_t> scratch;
    std::vector<Range> level{{0, order.size()}};
    label_.push_back(0);
    longest_.push_back(0);
    for (std::size_t depth = 0; !level.empty(); ++depth) {
        std::vector<Range> next;
        for (const Range range : level) {
            const std::size_t node = first_child_.size();
            first_child_.push_back(static_cast<uint32_t>(label_.size()));
            const auto begin = order.begin() + static_cast<std::ptrdiff_t>(range.begin);
            const auto end = order.begin() + static_cast<std::ptrdiff_t>(range.end);
            const auto rest = std::partition(begin, end, [&](uint32_t key) { return keys[key].size() == depth; });
            if (rest != begin) longest_[node] = static_cast<uint32_t>(depth);
            sort_by_byte(std::span(rest, end), keys, depth, scratch);
            for (auto run = rest; run != end;) {
                const unsigned char byte = byte_from_end(keys[*run], depth);
                const auto run_end =
                    std::find_if(run, end, [&](uint32_t key) { return byte_from_end(keys[key], depth) != byte; });
                if (label_.size() >= no_node - 1) throw std::length_error("LongKeyAutomaton: too many key bytes");
                label_.push_back(byte);
                longest_.push_back(0);
                next.push_back({static_cast<std::size_t>(run - order.begin()), static_cast<std::size_t>(run_end - order.begin())});
                run = run_end;
            }
        }
        if (!next.empty()) longest_key_ = depth + 1;
        level = std::move(next);
    }
    first_child_.push_back(static_cast<uint32_t>(label_.size()));
}

void LongKeyAutomaton::link_failures() {
    failure_.assign(label_.size(), root);
    // Breadth-first order: a node's failure link is set before its children need it.
    for (uint32_t node = 0; node + 1 < first_child_.size(); ++node) {
        for (uint32_t next = first_child_[node]; next < first_child_[node + 1]; ++next) {
            uint32_t target = root;
            for (uint32_t suffix = node; suffix != root;) {
                suffix = failure_[suffix];
                const uint32_t found = child(suffix, label_[next]);
                if (found != no_node) {
                    target = found;
                    break;
                }
            }
            failure_[next] = target;
            if (longest_[next] == 0) longest_[next] = longest_[target];
        }
    }
}

uint32_t LongKeyAutomaton::child(uint32_t node, unsigned char byte) const {
    if (node == root) return root_children_[byte];
    const auto first = label_.begin() + first_child_[node];
    const auto last = label_.begin() + first_child_[node + 1];
    const auto found = std::lower_bound(first, last, byte);
    return found != last && *found == byte ? static_cast<uint32_t>(found - label_.begin()) : no_node;
}

void LongKeyAutomaton::longest_keys_at(std::string_view text, std::size_t from, std::span<uint32_t> lengths,
                                       SplitCost& cost) const {
    // Started far enough beyond the last position asked about that, by the
    // time the run reaches it, the state no longer depends on where it started.
    const std::size_t stop = from + lengths.size();
    const std::size_t end = std::min(text.size(), stop + longest_key_);
    uint32_t state = root;
    for (std::size_t i = end; i-- > from;) {
        const auto byte = static_cast<unsigned char>(text[i]);
        for (;;) {
            ++cost.probes;
            const uint32_t next = child(state, byte);
            if (next != no_node) {
                state = next;
                break;
            }
            if (state == root) break;
            state = failure_[state];
        }
        if (i < stop) lengths[i - from] = longest_[state];
    }
}

}  // namespace tarvex
