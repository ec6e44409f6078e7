#pragma once
// Equality of two byte strings of the same length, for the word index's
// keys. Nearly every key is a word of at most 16 bytes: those are compared
// with at most two loads of each side and no call, the loads overlapping
// (as in hash_bytes) so that neither string is read past its end.

#include <cstddef>
#include <cstring>

#include "vocab/byte_hash.h"

namespace tarvex {

// True when the n bytes at a and at b are the same.
inline bool same_bytes(const char* a, const char* b, std::size_t n) {
    using byte_hash_detail::load32;
    using byte_hash_detail::load64;
    if (n >= 8) {
        if (n > 16) return std::memcmp(a, b, n) == 0;
        // Bytes [0, 8) and [n - 8, n) cover all n when n <= 16.
        return ((load64(a) ^ load64(b)) | (load64(a + n - 8) ^ load64(b + n - 8))) == 0;
    }
    if (n >= 4) return ((load32(a) ^ load32(b)) | (load32(a + n - 4) ^ load32(b + n - 4))) == 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (a[i] != b[i]) return false;
    }
    return true;
}

}  // namespace tarvex
