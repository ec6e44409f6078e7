#pragma once
// The per-call tables of the compressor are kept from call to call in a
// workspace, so that a short text does not pay the allocator for tables it
// fills with a few dozen entries. A table that a call is done with is
// emptied rather than freed, unless it has grown large: the big tables of a
// long text are freed as soon as it is done with them, as they always were,
// so that they do not add to the call's peak, while a small one costs next
// to nothing to keep.

#include <cstddef>
#include <vector>

namespace tarvex {

// The storage a table may keep once emptied.
inline constexpr std::size_t kept_table_bytes = std::size_t{1} << 20;

template <class T>
std::size_t held_bytes(const std::vector<T>& table) {
    return table.capacity() * sizeof(T);
}

// Empties `table`, freeing its storage only when it is larger than kept_table_bytes.
template <class T>
void empty_keeping_small(std::vector<T>& table) {
    if (held_bytes(table) > kept_table_bytes) {
        std::vector<T>().swap(table);
    } else {
        table.clear();
    }
}

}  // namespace tarvex
