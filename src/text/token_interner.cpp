#include "text/token_interner.h"

#include <algorithm>
#include <bit>

#include "text/byte_hash.h"

namespace tarvex {

namespace {

uint32_t pair_hash(uint64_t key) {
    key *= 0x9e3779b97f4a7c15ull;
    return static_cast<uint32_t>(key >> 32);
}

}  // namespace

void TokenInterner::grow_strings() {
    const std::size_t size = std::max<std::size_t>(64, string_slots_.size() * 2);
    string_slots_.assign(size, empty_slot);
    string_tags_.assign(size, 0);
    const std::size_t mask = size - 1;
    for (uint32_t code = 0; code < strings_.size(); ++code) {
        const uint64_t hash = hash_bytes(strings_[code]);
        std::size_t i = static_cast<std::size_t>(hash) & mask;
        while (string_slots_[i] != empty_slot) i = (i + 1) & mask;
        string_slots_[i] = code;
        string_tags_[i] = static_cast<uint32_t>(hash >> 32);
    }
}

uint32_t TokenInterner::intern_string(std::string_view bytes) {
    if (2 * (strings_.size() + 1) > string_slots_.size()) grow_strings();  // at most half full
    const uint64_t hash = hash_bytes(bytes);
    const uint32_t tag = static_cast<uint32_t>(hash >> 32);
    const std::size_t mask = string_slots_.size() - 1;
    std::size_t i = static_cast<std::size_t>(hash) & mask;
    for (; string_slots_[i] != empty_slot; i = (i + 1) & mask) {
        if (string_tags_[i] == tag && strings_[string_slots_[i]] == bytes) return string_slots_[i];
    }
    const auto code = static_cast<uint32_t>(strings_.size());
    strings_.push_back(bytes);
    string_slots_[i] = code;
    string_tags_[i] = tag;
    last_separator_.push_back(empty_slot);
    last_pair_.push_back(0);
    return code;
}

void TokenInterner::grow_pairs() {
    const std::size_t size = std::max<std::size_t>(64, pair_slots_.size() * 2);
    pair_slots_.assign(size, empty_slot);
    const std::size_t mask = size - 1;
    for (uint32_t code = 0; code < pair_keys_.size(); ++code) {
        std::size_t i = pair_hash(pair_keys_[code]) & mask;
        while (pair_slots_[i] != empty_slot) i = (i + 1) & mask;
        pair_slots_[i] = code;
    }
}

uint32_t TokenInterner::intern_pair(uint32_t word, uint32_t separator) {
    if (last_separator_[word] == separator) return last_pair_[word];
    if (2 * (pair_keys_.size() + 1) > pair_slots_.size()) grow_pairs();
    const uint64_t key = (static_cast<uint64_t>(word) << 32) | separator;
    const std::size_t mask = pair_slots_.size() - 1;
    std::size_t i = pair_hash(key) & mask;
    for (; pair_slots_[i] != empty_slot; i = (i + 1) & mask) {
        if (pair_keys_[pair_slots_[i]] == key) break;
    }
    if (pair_slots_[i] == empty_slot) {
        pair_slots_[i] = static_cast<uint32_t>(pair_keys_.size());
        pair_keys_.push_back(key);
        pair_word_.push_back(word);
    }
    last_separator_[word] = separator;
    last_pair_[word] = pair_slots_[i];
    return pair_slots_[i];
}

void TokenInterner::intern_until(std::span<const Token> tokens, std::size_t end) {
    end = std::min(end, tokens.size());
    if (end <= interned()) return;
    if (strings_.empty()) {
        // The two separators nearly every token has skip the string table.
        empty_code_ = intern_string("");
        space_code_ = intern_string(" ");
    }
    // Geometric growth: callers may intern a few tokens at a time.
    if (end > token_codes_.capacity()) token_codes_.reserve(std::max(end, 2 * token_codes_.capacity()));
    for (std::size_t position = interned(); position < end; ++position) {
        const Token& token = tokens[position];
        const std::string_view separator = token.separator;
        const uint32_t separator_code = separator.empty()                      ? empty_code_
                                        : separator.size() == 1 && separator[0] == ' ' ? space_code_
                                                                                        : intern_string(separator);
        token_codes_.push_back(intern_pair(intern_string(token.word), separator_code));
    }
}

}  // namespace tarvex
