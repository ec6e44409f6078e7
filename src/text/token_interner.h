#pragma once
// Gives every token of one token list two small integers: a token code that
// is equal exactly when both word and separator are equal byte for byte, and
// a word code that is equal exactly when the words are. The repeat search
// then compares runs of tokens as runs of integers in one contiguous array
// instead of comparing four strings per token, and can key its history by
// an integer.
//
// Cost: two bytes per token (four once there are more than 65,536 distinct
// tokens), plus about 40 bytes per distinct byte string
// and 15 per distinct (word, separator) pair while interning;
// release_tables() drops all of that but a word code and the two lengths
// per token code. No string is copied: a distinct string is known by a view
// of the place it was first seen, so the text must outlive the interning.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "text/token.h"
#include "vocab/byte_hash.h"
#include "vocab/short_bytes_equal.h"

namespace tarvex {

class TokenInterner {
public:
    // Longest word or separator a token may have: both lengths of a token
    // code are kept in sixteen bits each.
    static constexpr std::size_t max_length = 0xffff;

    // Codes the next token: its position is interned(). Throws
    // std::length_error for a word or separator longer than max_length
    // (segmentation never makes one).
    void add(const Token& token) {
        if (token.word.size() > max_length || token.separator.size() > max_length) throw_too_long();
        // The word first: it may be the string segmentation just looked up.
        const uint32_t word_code = intern_string(token.word);
        push_code(intern_pair(word_code, intern_string(token.separator)));
    }
    // The code `word` has or gets as a word, without adding a token. A token
    // added next with this very view (same place, same length) reuses it.
    uint32_t intern_word(std::string_view word) { return intern_string(word); }
    // Codes of tokens [interned(), end). `tokens` must be the same list, or
    // one that starts with the same tokens, on every call.
    void intern_until(std::span<const Token> tokens, std::size_t end);
    // Room for `count` tokens in all, so that adding them never regrows;
    // the first call also sizes the tables for a short text's strings.
    void reserve(std::size_t count);
    // Frees what only interning needs (keeping small tables' storage, see
    // kept_storage.h); intern_until() must not be called again. A second
    // call does nothing.
    void release_tables();
    // Forgets every token and string, as a new interner, but keeps the
    // tables' storage for the next text.
    void clear();
    // Storage the interner holds, in bytes.
    std::size_t held_bytes() const;
    std::size_t interned() const { return wide_ ? wide_codes_.size() : narrow_codes_.size(); }

    // Calls visit(codes) with the token codes of positions [0, interned()),
    // as const uint16_t* while there are at most 65,536 distinct tokens,
    // as const uint32_t* once there are more, and returns what it returns.
    template <class Visit>
    decltype(auto) visit_codes(Visit&& visit) const {
        return wide_ ? visit(wide_codes_.data()) : visit(narrow_codes_.data());
    }
    uint32_t token_code(std::size_t position) const {
        return wide_ ? wide_codes_[position] : narrow_codes_[position];
    }
    uint32_t word_code(std::size_t position) const { return pair_word_[token_code(position)]; }
    // The word code of a token code.
    uint32_t word_of(uint32_t token_code) const { return pair_word_[token_code]; }
    // Word codes lie below word_code_limit(), token codes below token_code_limit().
    std::size_t word_code_limit() const { return string_count_; }
    std::size_t token_code_limit() const { return pair_word_.size(); }
    // Word length << 16 | separator length, by token code, once
    // release_tables() has worked them out.
    const uint32_t* token_lengths() const { return pair_lengths_.data(); }

private:
    static constexpr uint32_t no_code = UINT32_MAX;  // a free slot: every byte 0xff, so tables are cleared by memset
    static constexpr uint32_t empty_code = 0;
    static constexpr uint32_t space_code = 1;
    static constexpr uint32_t first_table_code = 2;  // the two above skip the table
    static constexpr unsigned string_page_bits = 12;
    static constexpr std::size_t string_page_size = std::size_t{1} << string_page_bits;

    // Every token passes through these, so the lookups that find what they
    // look for are inline; adding a new string or pair (and growing a table
    // for it) is out of line, which keeps the common path free of the
    // register saves and calls that the rare one needs.
    uint32_t intern_string(std::string_view bytes) {
        // Nearly every separator is one of these two: they skip the table.
        if (bytes.empty()) return empty_code;
        if (bytes.size() == 1 && bytes[0] == ' ') return space_code;
        if (bytes.data() == last_data_ && bytes.size() == last_size_) return last_code_;
        last_data_ = bytes.data();
        last_size_ = bytes.size();
        last_code_ = find_or_add(bytes);
        return last_code_;
    }
    uint32_t find_or_add(std::string_view bytes) {
        // An empty table (a new or cleared interner) has mask 0 and one
        // free slot, so the loop ends there and add_string_at() sizes it.
        const std::size_t mask = string_slots_.empty() ? 0 : string_slots_.size() - 1;
        const uint32_t hash = static_cast<uint32_t>(hash_bytes(bytes));
        for (std::size_t i = hash & mask; i < string_slots_.size(); i = (i + 1) & mask) {
            const uint32_t code = string_slots_[i];
            if (code == no_code) return add_string_at(bytes, i);
            const std::string_view known = string(code);
            if (known.size() == bytes.size() && same_bytes(known.data(), bytes.data(), bytes.size())) return code;
        }
        return add_string_at(bytes, 0);
    }
    uint32_t intern_pair(uint32_t word, uint32_t separator) {
        const std::size_t mask = pair_slots_.empty() ? 0 : pair_slots_.size() - 1;
        for (std::size_t i = pair_hash(word, separator) & mask; i < pair_slots_.size(); i = (i + 1) & mask) {
            const uint32_t code = pair_slots_[i];
            if (code == no_code) return add_pair_at(word, separator, i);
            if (pair_word_[code] == word && pair_separator_[code] == separator) return code;
        }
        return add_pair_at(word, separator, 0);
    }
    static uint32_t pair_hash(uint32_t word, uint32_t separator) {
        const uint64_t key = (static_cast<uint64_t>(word) << 32 | separator) * 0x9e3779b97f4a7c15ull;
        return static_cast<uint32_t>(key >> 32);
    }
    // Give the new string (or pair) the next code, at the free slot the
    // lookup ended on, unless the table has to grow first, which moves it.
    uint32_t add_string_at(std::string_view bytes, std::size_t slot);
    uint32_t add_pair_at(uint32_t word, uint32_t separator, std::size_t slot);
    [[noreturn]] static void throw_too_long();
    void grow_strings();
    void grow_pairs();
    void widen_codes();
    void push_code(uint32_t code) {
        if (!wide_ && code > UINT16_MAX) widen_codes();
        if (wide_) {
            wide_codes_.push_back(code);
        } else {
            narrow_codes_.push_back(static_cast<uint16_t>(code));
        }
    }
    const std::string_view& string(uint32_t code) const {
        return string_pages_[code >> string_page_bits][code & (string_page_size - 1)];
    }
    std::size_t string_size(uint32_t code) const {
        return code == empty_code ? 0 : code == space_code ? 1 : string(code).size();
    }
    void add_string(std::string_view bytes);

    // Distinct byte strings (words and separators share one numbering), as
    // first seen, in pages that are never copied: a text of many distinct
    // words grows them without holding the old and the new at once. Codes 0
    // and 1 are the empty string and one space, which the first page holds
    // from the first string added on (a new interner allocates nothing).
    std::vector<std::vector<std::string_view>> string_pages_;
    std::size_t string_count_ = 2;
    std::vector<uint32_t> string_slots_;  // open addressing: string code or no_code

    // Distinct (word, separator) pairs, by token code. The separators serve
    // only the interning; release_tables() turns them into the lengths.
    std::vector<uint32_t> pair_word_;
    std::vector<uint32_t> pair_separator_;
    std::vector<uint32_t> pair_lengths_;  // word length << 16 | separator length
    std::vector<uint32_t> pair_slots_;  // open addressing: token code or no_code
    // The codes of the tokens, two bytes each while they fit: nearly every
    // text has far fewer than 65,536 distinct tokens, and a text cut into
    // many short tokens keeps a code for each through the whole call.
    std::vector<uint16_t> narrow_codes_;
    std::vector<uint32_t> wide_codes_;
    bool wide_ = false;  // the codes are in wide_codes_
    bool released_ = false;  // release_tables() has run since the last clear()
    // The last string looked up, by place: segmentation asks for a word's
    // code just before the same view arrives as a token.
    const char* last_data_ = nullptr;
    std::size_t last_size_ = 0;
    uint32_t last_code_ = 0;
};

// Reads interned tokens back, front to back, out of the text they were cut
// from. Segmentation leaves no gap between tokens, so each one starts where
// the one before it ended, and its code's lengths give the rest: whoever
// keeps the codes needs no token list beside them.
class TokenReader {
public:
    // `offset`: where in `text` the token at `position` begins.
    TokenReader(const TokenInterner& interner, std::string_view text, std::size_t position, std::size_t offset)
        : interner_(interner), lengths_(interner.token_lengths()), text_(text), position_(position), offset_(offset) {}

    // The token at the reader, then moves to the next one.
    Token next() {
        const uint32_t lengths = lengths_[interner_.token_code(position_++)];
        const std::size_t word_length = lengths >> 16;
        const std::size_t separator_length = lengths & 0xffff;
        const Token token{text_.substr(offset_, word_length), text_.substr(offset_ + word_length, separator_length)};
        offset_ += word_length + separator_length;
        return token;
    }
    // Moves past `count` tokens.
    void skip(std::size_t count) {
        for (const std::size_t end = position_ + count; position_ < end;) {
            const uint32_t lengths = lengths_[interner_.token_code(position_++)];
            offset_ += (lengths >> 16) + (lengths & 0xffff);
        }
    }
    std::size_t position() const { return position_; }
    std::size_t offset() const { return offset_; }

private:
    const TokenInterner& interner_;
    const uint32_t* lengths_;
    std::string_view text_;
    std::size_t position_;
    std::size_t offset_;
};

}  // namespace tarvex
