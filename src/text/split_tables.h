#pragma once
// What splitting a long word needs beside the index, built from the keys of
// one vocabulary the first time a word needs it (it costs tens of
// milliseconds, and ordinary text never needs it), then shared read-only.
//
// The keys are taken in two groups, since no one search is cheap for both:
// - short keys, of at most short_key_limit bytes: a fingerprint table of
//   their prefixes. Looking for the longest one at a position walks the word
//   while some short key starts with the bytes read: at most short_key_limit
//   probes, usually two or three.
// - long keys: an automaton that finds the longest one at every position of
//   a word in one pass, at most two steps per byte, however long the keys
//   (a walk could cost a key's length at every position).
// The built-in vocabulary and most trained ones have no long key at all.

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>

#include "text/long_key_automaton.h"
#include "text/vocabulary_prefixes.h"
#include "vocab/word_index.h"

namespace tarvex {

class SplitTables {
public:
    // Longer keys are long keys. The built-in vocabulary's longest key has
    // this length: below it, trying every length at each position (the
    // cheapest search for the short words of ordinary text) costs what it
    // costs with the built-in tables; a vocabulary with longer keys costs
    // no more per byte for that.
    static constexpr std::size_t short_key_limit = 32;

    // The keys of the index these tables serve (duplicates do no harm);
    // they must outlive the tables.
    explicit SplitTables(std::span<const std::string> keys) : key_list_(keys) {}
    // The index's own keys; the index must outlive the tables.
    explicit SplitTables(const WordIndex& index) : index_(&index) {}

    // Built on the first call of each; safe to call from several threads.
    const VocabularyPrefixes& short_keys() const;
    const LongKeyAutomaton& long_keys() const;

private:
    template <class Visit>
    void for_each_key(Visit&& visit) const;

    std::span<const std::string> key_list_;
    const WordIndex* index_ = nullptr;
    mutable std::once_flag short_built_;
    mutable std::once_flag long_built_;
    mutable std::unique_ptr<VocabularyPrefixes> short_keys_;
    mutable std::unique_ptr<LongKeyAutomaton> long_keys_;
};

}  // namespace tarvex
