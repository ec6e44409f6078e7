#pragma once
// The vocabulary both codec directions share: entries ordered by priority
// and frequency, grouped into equal blocks ("experts") of ids, with an index
// from entry text back to id.

#include <cstdint>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "vocab/word_index.h"

namespace tarvex {

struct Vocabulary {
    // Exactly expert_count x capacity_per_expert entries; id J lies in
    // expert J / capacity_per_expert at slot J % capacity_per_expert.
    std::vector<std::string> id_to_word;
    WordIndex word_to_id;
    int32_t expert_count = 32;
    int32_t capacity_per_expert = 0;
};

// Builds the vocabulary from the word-list file at `path` (one entry per
// line), or from the embedded word list when the file cannot be opened.
// Writes its progress lines to `log`. Throws std::length_error, naming the
// line, for an entry longer than max_token_bytes: the decoder could not give
// it back.
Vocabulary load_vocabulary(const std::string& path, std::ostream& log = std::cerr);

// The same from a list already in memory, in the file's format; `source`
// names it in errors. Writes only the "Loaded" and "Experts" lines to `log`.
Vocabulary build_vocabulary(std::string_view list_text, std::string_view source, std::ostream& log);

}  // namespace tarvex
