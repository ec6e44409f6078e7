/*
 * Splits one vocabulary's keys by length into a prefix table and an automaton, each built on its
 * first request and returned unchanged afterwards.
 */
#include "text/split_tables.h"

#include <string_view>
#include <vector>

namespace tarvex {

template <class Visit>
void SplitTables::for_each_key(Visit&& visit) const {
    if (index_ != nullptr) {
        index_->for_each_key(visit);
        return;
    }
    for (const std::string& key : key_list_) visit(std::string_view(key));
}

const VocabularyPrefixes& SplitTables::short_keys() const {
    std::call_once(short_built_, [this] {
        auto table = std::make_unique<VocabularyPrefixes>();
        std::size_t bytes = 0;
        // Sums only the keys the second pass adds: lengths 5, 32 and 40 reserve 37 bytes.
        for_each_key([&](std::string_view key) { bytes += key.size() <= short_key_limit ? key.size() : 0; });
        table->reserve_for_key_bytes(bytes);
        for_each_key([&](std::string_view key) {
            if (key.size() <= short_key_limit) table->add(key);
        });
        // Stored only once filled: if a step above throws, call_once leaves the flag unset and the
        // next call starts again with a fresh table.
        short_keys_ = std::move(table);
    });
    return *short_keys_;
}

const LongKeyAutomaton& SplitTables::long_keys() const {
    std::call_once(long_built_, [this] {
        std::vector<std::string_view> keys;
        for_each_key([&](std::string_view key) {
            if (key.size() > short_key_limit) keys.push_back(key);
        });
        long_keys_ = std::make_unique<LongKeyAutomaton>(keys);
    });
    return *long_keys_;
}

}  // namespace tarvex
