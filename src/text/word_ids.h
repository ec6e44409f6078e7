#pragma once
// The vocabulary id of each distinct word of one call, kept by the word's
// code in the call's interner: a text repeats its words, and the id of a
// word is wanted both to decide whether to split it and to code it.

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "text/vocabulary_lookup.h"
#include "vocab/word_index.h"

namespace tarvex {

class WordIds {
public:
    static constexpr int32_t unknown = INT32_MIN;

    explicit WordIds(const WordIndex& word_to_id) : word_to_id_(word_to_id) {}
    // Fills `storage`, emptied first: a caller that reuses its tables from
    // text to text hands back what take() gave it.
    WordIds(const WordIndex& word_to_id, std::vector<int32_t>&& storage)
        : word_to_id_(word_to_id), ids_(std::move(storage)) {
        ids_.clear();
    }

    // find_any_case(word_to_id, word), looked up on the first call for the
    // word; `code` is the word's string code.
    int32_t id_of(uint32_t code, std::string_view word) {
        // The vector's own growth spares regrowing at every new word; only
        // the ids up to the code are filled in (and so take memory).
        if (code >= ids_.size()) ids_.resize(std::size_t{code} + 1, unknown);
        int32_t& id = ids_[code];
        if (id == unknown) id = find_any_case(word_to_id_, word);
        return id;
    }

    // The ids by code, unknown for the words never asked about; leaves this empty.
    std::vector<int32_t> take() { return std::move(ids_); }
    const std::vector<int32_t>& ids() const { return ids_; }

private:
    const WordIndex& word_to_id_;
    std::vector<int32_t> ids_;
};

}  // namespace tarvex
