#include "text/repeat_history.h"

#include <functional>

namespace tarvex {

std::size_t RepeatHistory::slot_of(std::span<const Token> tokens, std::string_view word, std::size_t hash) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots_[i];
        if (slot.newest == none || (slot.hash == hash && tokens[slot.newest].word == word)) return i;
    }
}

void RepeatHistory::grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& slot : old) {
        if (slot.newest == none) continue;
        std::size_t i = slot.hash & mask;
        while (slots_[i].newest != none) i = (i + 1) & mask;
        slots_[i] = slot;
    }
}

std::size_t RepeatHistory::record(std::span<const Token> tokens, std::size_t position) {
    if (2 * (used_ + 1) > slots_.size()) grow();  // keep the table at most half full
    const std::string_view word = tokens[position].word;
    const std::size_t hash = std::hash<std::string_view>{}(word);
    Slot& slot = slots_[slot_of(tokens, word, hash)];
    const std::size_t before = slot.newest;
    if (before == none) ++used_;
    slot = Slot{position, hash};

    if (back_.size() <= position) back_.resize(position + 1, 0);
    back_[position] = (before != none && position - before <= window) ? static_cast<uint32_t>(position - before) : 0;
    return before;
}

std::size_t RepeatHistory::previous(std::size_t position) const {
    const uint32_t back = position < back_.size() ? back_[position] : 0;
    return back == 0 ? none : position - back;
}

}  // namespace tarvex
