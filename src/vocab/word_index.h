#pragma once
// The map from a lower-case vocabulary entry to its id. Lookups take a
// string_view so that callers can probe with slices of the input text
// without building a std::string for every probe.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace tarvex {

class WordIndex {
public:
    static constexpr int32_t not_found = -1;

    void reserve(std::size_t count) { ids_.reserve(count); }

    // A later assignment of the same text replaces the earlier id.
    void assign(std::string word, int32_t id) { ids_.insert_or_assign(std::move(word), id); }

    // The id of an entry given exactly as stored (already lower case), or not_found.
    int32_t find(std::string_view word) const {
        auto it = ids_.find(word);
        return it == ids_.end() ? not_found : it->second;
    }

    bool contains(std::string_view word) const { return find(word) != not_found; }
    std::size_t size() const { return ids_.size(); }

private:
    struct Hash {
        using is_transparent = void;
        std::size_t operator()(std::string_view s) const noexcept {
            return std::hash<std::string_view>{}(s);
        }
    };
    std::unordered_map<std::string, int32_t, Hash, std::equal_to<>> ids_;
};

}  // namespace tarvex
