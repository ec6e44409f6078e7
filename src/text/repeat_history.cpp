#include "text/repeat_history.h"

namespace tarvex {

std::size_t RepeatHistory::record(std::span<const Token> tokens, std::size_t position) {
    if (interner_.interned() <= position) {
        // One pass over the whole list: the searches look ahead of the
        // position anyway, and one pass keeps the tables' work together.
        interner_.intern_until(tokens, tokens.size());
        newest_.resize(interner_.word_code_limit(), no_position);
        back_.resize(tokens.size(), 0);
    }
    uint32_t& newest = newest_[interner_.word_code(position)];
    const std::size_t before = newest == no_position ? none : newest;
    newest = static_cast<uint32_t>(position);
    back_[position] = (before != none && position - before <= window) ? static_cast<uint32_t>(position - before) : 0;
    return before;
}

std::size_t RepeatHistory::previous(std::size_t position) const {
    const uint32_t back = position < back_.size() ? back_[position] : 0;
    return back == 0 ? none : position - back;
}

}  // namespace tarvex
