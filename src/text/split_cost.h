#pragma once
// The work of splitting words, counted as it is done, so that tests can hold
// it to a bound per byte of the word without timing anything.

#include <cstdint>

namespace tarvex {

struct SplitCost {
    // Index lookups of candidate pieces.
    uint64_t lookups = 0;
    // The bytes those lookups hashed and compared: a lookup costs the
    // length of the candidate it looks up.
    uint64_t looked_up_bytes = 0;
    // Prefix-table probes and automaton steps: each a bounded number of
    // memory accesses.
    uint64_t probes = 0;
};

}  // namespace tarvex
