#pragma once
// A fast hash of a short byte string, for the vocabulary index and the
// per-call tables of the text passes. Most words are a few bytes long, so strings of up to 16 bytes cost
// two unaligned loads and three multiplications. Nothing that reaches the
// output depends on it: the tables that use it only ever test equality.

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace tarvex {

namespace byte_hash_detail {

inline uint64_t load64(const char* p) {
    uint64_t value;
    std::memcpy(&value, p, 8);
    return value;
}

inline uint64_t load32(const char* p) {
    uint32_t value;
    std::memcpy(&value, p, 4);
    return value;
}

inline constexpr uint64_t k0 = 0xa0761d6478bd642full;
inline constexpr uint64_t k1 = 0xe7037ed1a0b428dbull;
inline constexpr uint64_t k2 = 0x8ebc6af09c88c6e3ull;

// Folds the high bits of a product back into the low ones, which the
// table index is taken from.
inline uint64_t mix(uint64_t x) {
    x ^= x >> 32;
    x *= 0xd6e8feb86659fd93ull;
    return x ^ (x >> 29);
}

inline uint64_t combine(uint64_t a, uint64_t b, uint64_t seed) {
    return mix((a ^ seed) * k0 ^ std::rotl((b ^ seed) * k1, 31));
}

}  // namespace byte_hash_detail

inline uint64_t hash_bytes(const char* p, std::size_t n) {
    using namespace byte_hash_detail;
    uint64_t a;
    uint64_t b;
    if (n <= 16) {
        if (n >= 8) {
            a = load64(p);
            b = load64(p + n - 8);  // overlaps the first load when n < 16
        } else if (n >= 4) {
            a = load32(p);
            b = load32(p + n - 4);
        } else if (n > 0) {
            const auto u = [&](std::size_t i) { return static_cast<uint64_t>(static_cast<unsigned char>(p[i])); };
            a = (u(0) << 16) | (u(n / 2) << 8) | u(n - 1);
            b = 0;
        } else {
            a = b = 0;
        }
        return combine(a, b, k2 ^ n);
    }
    uint64_t seed = k2 ^ n;
    for (std::size_t i = 0; i + 16 < n; i += 16) seed = combine(load64(p + i), load64(p + i + 8), seed);
    return combine(load64(p + n - 16), load64(p + n - 8), seed);
}

inline uint64_t hash_bytes(std::string_view s) { return hash_bytes(s.data(), s.size()); }

}  // namespace tarvex
