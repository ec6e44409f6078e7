/*
 * Finds a word's id by lower-casing it and asking the index once, after turning away words longer
 * than every key.
 */
#include "text/vocabulary_lookup.h"

#include <algorithm>
#include <array>
#include <string>

#include "text/case_class.h"

namespace tarvex {

int32_t find_any_case(const WordIndex& index, std::string_view word) {
    if (word.size() > index.longest_key_length()) return WordIndex::not_found;  // no key that long
    std::array<char, 64> small;
    if (word.size() <= small.size()) {
        std::transform(word.begin(), word.end(), small.begin(), ascii_lower);
        return index.find(std::string_view(small.data(), word.size()));
    }
    // Reached only by words of 65 bytes or more.
    return index.find(to_lower(word));
}

}  // namespace tarvex
