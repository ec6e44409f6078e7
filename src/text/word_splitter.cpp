#include "text/word_splitter.h"

#include <algorithm>

#include "text/byte_classes.h"
#include "text/case_class.h"

namespace tarvex {

WordSplitter::WordSplitter(const WordIndex& word_to_id, const VocabularyPrefixes& prefixes)
    : WordSplitter(word_to_id) {
    prefixes_ = &prefixes;
}

WordSplitter::WordSplitter(const WordIndex& word_to_id, const SegmentationTables& tables)
    : WordSplitter(word_to_id) {
    tables_ = &tables;
}

WordSplitter::WordSplitter(const WordIndex& word_to_id)
    : word_to_id_(word_to_id), longest_entry_(word_to_id.longest_key_length()), own_ids_(word_to_id) {}

bool WordSplitter::needs_split(std::string_view word) {
    if (word.size() < shortest_split_word) return false;
    if (std::none_of(word.begin(), word.end(), [](char b) { return is_word_byte(static_cast<unsigned char>(b)); })) {
        return false;
    }
    // A word longer than every key is never found, so it is split too.
    if (ids_->id_of(interner_->intern_word(word), word) != WordIndex::not_found) return false;
    lower_into(word, lower_);
    return true;
}

std::size_t WordSplitter::piece_length(std::size_t position) const {
    if (prefixes_ != nullptr) {
        const std::size_t length = prefixes_->longest_key_prefix(
            std::string_view(lower_).substr(position), shortest_vocabulary_piece, word_to_id_);
        return length == 0 ? 1 : length;
    }
    const std::size_t longest = std::min(lower_.size() - position, longest_entry_);
    const std::string_view rest(lower_.data() + position, longest);
    for (std::size_t length = longest; length >= shortest_vocabulary_piece; --length) {
        if (word_to_id_.contains(rest.substr(0, length))) return length;
    }
    return 1;
}

std::vector<Token> split_words(std::span<const Token> tokens, const WordIndex& word_to_id) {
    WordSplitter splitter(word_to_id);
    std::vector<Token> pieces;
    pieces.reserve(tokens.size());
    for (const Token& token : tokens) {
        splitter.split(token, [&](const Token& piece) { pieces.push_back(piece); });
    }
    return pieces;
}

}  // namespace tarvex
