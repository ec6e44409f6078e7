#include "codec/word_records.h"

#include <stdexcept>

#include "text/case_class.h"
#include "vocab/token_length_limit.h"

namespace tarvex {

namespace {

static_assert(max_token_bytes <= 0xffff, "a record's length takes 16 bits");

// has_case(entry): whether a case class is coded for it. Nearly every entry
// starts with a letter, so the scan is left for the few that do not.
bool entry_has_case(const std::string& entry) {
    const auto first = static_cast<unsigned char>(entry.empty() ? '\0' : entry.front());
    return is_lower_letter(first) || is_upper_letter(first) || has_case(entry);
}

}  // namespace

WordRecords::WordRecords(const std::vector<std::string>& id_to_word) {
    std::size_t total = 0;
    for (const std::string& entry : id_to_word) total += entry.size();
    // Offsets take 40 bits; the vocabulary's size limits keep a list far below.
    if (total >> 40 != 0) throw std::invalid_argument("the word list is too large for its records");
    bytes_.reserve(total);
    records_.reserve(id_to_word.size());
    for (const std::string& entry : id_to_word) {
        // The vocabulary builder refuses these already; a hand-built list is refused here.
        if (entry.size() > max_token_bytes) throw std::invalid_argument("a word list entry is longer than a token can be");
        records_.emplace_back(bytes_.size(), entry.size(), entry_has_case(entry));
        bytes_ += entry;
    }
}

}  // namespace tarvex
