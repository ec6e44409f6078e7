#pragma once
// The longest key that starts at each position of a text, for keys too long
// to find by trying lengths or by walking the text from each position: a
// walk along a key of k bytes that the text follows without completing it
// costs k probes at every position, so a word that runs along a long key
// costs its length times the key's.
//
// An Aho-Corasick automaton over the reversed keys, run over the text from
// its end: after it has read text[p:] backwards, its state is the longest
// suffix of what it read that spells some reversed key's beginning, and that
// state's longest-key link names the longest reversed key that is such a
// suffix, that is the longest key that is a prefix of text[p:]. One pass
// over the text answers every position, in at most two steps per byte (a
// failure step only gives back depth an earlier step added).
//
// Children of a node are stored together, in byte order, found by binary
// search: about 13 bytes per node, a node for each distinct prefix of a
// reversed key, so at most 13 bytes per key byte.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/split_cost.h"

namespace tarvex {

class LongKeyAutomaton {
public:
    // The views are read only while the automaton is built.
    explicit LongKeyAutomaton(std::span<const std::string_view> keys);

    std::size_t longest_key() const { return longest_key_; }

    // lengths[i] = the length of the longest key that is a prefix of
    // text.substr(from + i), or 0 if none is, for every i < lengths.size().
    // Reads text[from, from + lengths.size() + longest_key()) (as much of it
    // as there is), at most two steps per byte read.
    void longest_keys_at(std::string_view text, std::size_t from, std::span<uint32_t> lengths, SplitCost& cost) const;

private:
    static constexpr uint32_t root = 0;
    static constexpr uint32_t no_node = UINT32_MAX;

    // Nodes in breadth-first order, so that a node's children are
    // consecutive and a failure link always leads to an earlier node.
    void build_trie(std::span<const std::string_view> keys);
    void link_failures();
    uint32_t child(uint32_t node, unsigned char byte) const;

    std::vector<uint32_t> first_child_;  // children of v: [first_child_[v], first_child_[v + 1])
    std::vector<unsigned char> label_;   // the byte on the edge into each node
    std::vector<uint32_t> failure_;      // the longest proper suffix that is a node
    std::vector<uint32_t> longest_;      // the longest key that is a suffix of the node, 0 for none
    // The root's children by byte: nearly every failure chain ends at the
    // root, whose many children a binary search would find slowly.
    std::array<uint32_t, 256> root_children_{};
    std::size_t longest_key_ = 0;
};

}  // namespace tarvex
