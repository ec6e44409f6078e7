#include "text/word_splitter.h"

#include <algorithm>

#include "text/byte_classes.h"
#include "text/case_class.h"

namespace tarvex {

WordSplitter::WordSplitter(const WordIndex& word_to_id, const SegmentationTables& tables)
    : WordSplitter(word_to_id) {
    tables_ = &tables.splitting();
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

const SplitTables& WordSplitter::split_tables() {
    if (tables_ == nullptr) {
        own_tables_ = std::make_unique<SplitTables>(word_to_id_);
        tables_ = own_tables_.get();
    }
    return *tables_;
}

void WordSplitter::begin_word() {
    const bool has_long_keys = longest_entry_ > SplitTables::short_key_limit;
    if (has_long_keys && lower_.size() > SplitTables::short_key_limit) {
        // Trying every length would cost up to the longest key's length in
        // lookups at each position, and walking the prefixes of every key as
        // much in probes.
        search_ = Search::LongKeys;
        short_keys_ = &split_tables().short_keys();
        long_keys_ = &split_tables().long_keys();
        long_lengths_.clear();
        window_start_ = 0;
    } else if (lower_.size() > longest_entry_ && tables_ != nullptr) {
        // Every key is short, and a walk stops where the keys do: cheaper
        // than every length for a word longer than them all, such as a long
        // run of digits. The tables are the model's, so the walk's table is
        // built once for all calls.
        search_ = Search::ShortKeyWalk;
        short_keys_ = &tables_->short_keys();
    } else {
        // The word is no longer than short_key_limit, or no key is.
        search_ = Search::EveryLength;
    }
}

std::size_t WordSplitter::piece_length(std::size_t position) {
    switch (search_) {
        case Search::EveryLength:
            return every_length_piece(position);
        case Search::ShortKeyWalk:
            break;
        case Search::LongKeys:
            if (const std::size_t length = long_key_piece(position)) return length;
            break;  // no long key starts here: the longest short one
    }
    const std::size_t length = short_keys_->longest_key_prefix(std::string_view(lower_).substr(position),
                                                               shortest_vocabulary_piece, word_to_id_, cost_);
    return length == 0 ? 1 : length;
}

std::size_t WordSplitter::every_length_piece(std::size_t position) {
    const std::size_t longest = std::min(lower_.size() - position, longest_entry_);
    const std::string_view rest(lower_.data() + position, longest);
    // The whole word is no key, or needs_split() would have kept it whole:
    // its lookup is not repeated.
    const std::size_t first = position == 0 && longest == lower_.size() ? longest - 1 : longest;
    for (std::size_t length = first; length >= shortest_vocabulary_piece; --length) {
        ++cost_.lookups;
        cost_.looked_up_bytes += length;
        if (word_to_id_.contains(rest.substr(0, length))) return length;
    }
    return 1;
}

std::size_t WordSplitter::long_key_piece(std::size_t position) {
    if (position >= window_start_ + long_lengths_.size()) {
        window_start_ = position;
        long_lengths_.resize(std::min(long_key_window, lower_.size() - position));
        long_keys_->longest_keys_at(lower_, position, long_lengths_, cost_);
    }
    // A long key is longer than every short one: when one starts here, it is the piece.
    return long_lengths_[position - window_start_];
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
