#include "text/token_interner.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <stdexcept>

#include "text/kept_storage.h"
#include "vocab/byte_hash.h"

namespace tarvex {

namespace {

// The tables fill up to three quarters: a text of many distinct words then
// holds tables half the size (and grows them less often, holding the old
// table and the new at once), for probes that stay short.
bool fuller_than_allowed(std::size_t entries, std::size_t slots) { return 4 * entries > 3 * slots; }

// `count` free slots. A free slot holds UINT32_MAX (no_code), every byte
// 0xff, so this is one memset rather than a loop of stores, which a short
// text's tables, filled at every call, would feel.
void fill_free(std::vector<uint32_t>& slots, std::size_t count) {
    slots.resize(count);
    std::memset(slots.data(), 0xff, count * sizeof(uint32_t));
}

template <class T>
void release(std::vector<T>& v) {
    std::vector<T>().swap(v);
}

}  // namespace

// The slots hold codes alone, so a slot's string is compared (its size
// first) to the one looked up: four bytes a slot instead of eight for a
// text of many distinct words. Growing reads each string's hash again.
void TokenInterner::grow_strings() {
    fill_free(string_slots_, std::max<std::size_t>(64, string_slots_.size() * 2));
    const std::size_t mask = string_slots_.size() - 1;
    for (uint32_t code = first_table_code; code < string_count_; ++code) {
        std::size_t i = static_cast<uint32_t>(hash_bytes(string(code))) & mask;
        while (string_slots_[i] != no_code) i = (i + 1) & mask;
        string_slots_[i] = code;
    }
}

void TokenInterner::add_string(std::string_view bytes) {
    if (string_pages_.empty()) string_pages_.emplace_back();
    if (string_pages_.size() == 1 && string_pages_[0].empty()) {
        string_pages_[0].push_back(std::string_view());     // empty_code
        string_pages_[0].push_back(std::string_view(" "));  // space_code
    }
    std::vector<std::string_view>& page = string_pages_.back();
    if (page.size() < string_page_size) {
        page.push_back(bytes);  // the first page grows by doubling, up to the page size
    } else {
        string_pages_.emplace_back().reserve(string_page_size);
        string_pages_.back().push_back(bytes);
    }
    ++string_count_;
}

uint32_t TokenInterner::add_string_at(std::string_view bytes, std::size_t slot) {
    if (string_slots_.empty() || fuller_than_allowed(string_count_ + 1, string_slots_.size())) {
        grow_strings();
        const std::size_t mask = string_slots_.size() - 1;
        slot = static_cast<uint32_t>(hash_bytes(bytes)) & mask;
        while (string_slots_[slot] != no_code) slot = (slot + 1) & mask;
    }
    const auto code = static_cast<uint32_t>(string_count_);
    add_string(bytes);
    string_slots_[slot] = code;
    return code;
}

void TokenInterner::grow_pairs() {
    fill_free(pair_slots_, std::max<std::size_t>(64, pair_slots_.size() * 2));
    const std::size_t mask = pair_slots_.size() - 1;
    for (uint32_t code = 0; code < pair_word_.size(); ++code) {
        std::size_t i = pair_hash(pair_word_[code], pair_separator_[code]) & mask;
        while (pair_slots_[i] != no_code) i = (i + 1) & mask;
        pair_slots_[i] = code;
    }
}

uint32_t TokenInterner::add_pair_at(uint32_t word, uint32_t separator, std::size_t slot) {
    if (pair_slots_.empty() || fuller_than_allowed(pair_word_.size() + 1, pair_slots_.size())) {
        grow_pairs();
        const std::size_t mask = pair_slots_.size() - 1;
        slot = pair_hash(word, separator) & mask;
        while (pair_slots_[slot] != no_code) slot = (slot + 1) & mask;
    }
    const auto code = static_cast<uint32_t>(pair_word_.size());
    pair_slots_[slot] = code;
    pair_word_.push_back(word);
    pair_separator_.push_back(separator);
    return code;
}

void TokenInterner::reserve(std::size_t count) {
    if (wide_) {
        wide_codes_.reserve(count);
    } else {
        narrow_codes_.reserve(count);
    }
    // A short text has about as many distinct strings and pairs as tokens:
    // tables sized for them at once spare it the rehashes of growing from
    // the smallest size. A long text repeats itself, so the start stays modest.
    constexpr std::size_t largest_first_guess = 4096;
    const std::size_t first_guess = std::min(count, largest_first_guess);
    const std::size_t slots = std::bit_ceil(2 * first_guess + 4);
    if (string_slots_.empty()) fill_free(string_slots_, std::max<std::size_t>(64, slots));
    if (pair_slots_.empty()) fill_free(pair_slots_, std::max<std::size_t>(64, slots));
    // The pairs too, rather than doubling from one.
    if (pair_word_.capacity() < first_guess) {
        pair_word_.reserve(first_guess);
        pair_separator_.reserve(first_guess);
    }
}

void TokenInterner::throw_too_long() {
    throw std::length_error("TokenInterner::add: word or separator longer than 65535 bytes");
}

void TokenInterner::intern_until(std::span<const Token> tokens, std::size_t end) {
    end = std::min(end, tokens.size());
    if (end <= interned()) return;
    // Geometric growth: callers may intern a few tokens at a time.
    const std::size_t capacity = wide_ ? wide_codes_.capacity() : narrow_codes_.capacity();
    if (end > capacity) reserve(std::max(end, 2 * capacity));
    for (std::size_t position = interned(); position < end; ++position) add(tokens[position]);
}

// The 65,537th distinct token: every code moves to four bytes, with room
// for as many tokens as there was.
void TokenInterner::widen_codes() {
    wide_codes_.reserve(narrow_codes_.capacity());
    wide_codes_.assign(narrow_codes_.begin(), narrow_codes_.end());
    release(narrow_codes_);
    wide_ = true;
}

void TokenInterner::release_tables() {
    if (released_) return;
    released_ = true;
    empty_keeping_small(string_slots_);
    empty_keeping_small(pair_slots_);
    // The lengths are read off the strings now rather than kept for every
    // pair while interning, when the tables are at their largest.
    pair_lengths_.resize(pair_word_.size());
    for (std::size_t code = 0; code < pair_word_.size(); ++code) {
        pair_lengths_[code] =
            static_cast<uint32_t>(string_size(pair_word_[code]) << 16 | string_size(pair_separator_[code]));
    }
    // The first page is kept (when small) for the next text; the others only
    // a text of thousands of distinct strings fills.
    if (string_pages_.size() > 1) string_pages_.resize(1);
    if (!string_pages_.empty()) empty_keeping_small(string_pages_[0]);
    empty_keeping_small(pair_separator_);
}

void TokenInterner::clear() {
    if (string_pages_.size() > 1) string_pages_.resize(1);
    if (!string_pages_.empty()) string_pages_[0].clear();
    string_count_ = 2;
    string_slots_.clear();
    pair_word_.clear();
    pair_separator_.clear();
    pair_lengths_.clear();
    pair_slots_.clear();
    narrow_codes_.clear();
    wide_codes_.clear();
    wide_ = false;
    released_ = false;
    last_data_ = nullptr;
    last_size_ = 0;
    last_code_ = 0;
}

std::size_t TokenInterner::held_bytes() const {
    std::size_t bytes = tarvex::held_bytes(string_pages_) + tarvex::held_bytes(string_slots_) +
                        tarvex::held_bytes(pair_word_) + tarvex::held_bytes(pair_separator_) +
                        tarvex::held_bytes(pair_lengths_) + tarvex::held_bytes(pair_slots_) +
                        tarvex::held_bytes(narrow_codes_) + tarvex::held_bytes(wide_codes_);
    for (const std::vector<std::string_view>& page : string_pages_) bytes += tarvex::held_bytes(page);
    return bytes;
}

}  // namespace tarvex
