#pragma once
// Expert numbering shared by the vocabulary, the router and the codec.

namespace tarvex {

// Vocabulary ids are split into this many equal blocks ("experts").
inline constexpr int vocabulary_expert_count = 32;
// The expert recorded for every word that is spelled out byte by byte
// instead of coded from the vocabulary. It is also an ordinary expert.
inline constexpr int escape_expert = 31;

}  // namespace tarvex
