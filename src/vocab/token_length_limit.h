#pragma once
// The longest word, and the longest separator, that one token of the stream
// carries. Each is coded as its length on a bucket model of 16 symbols, which
// carries lengths up to 2^15 - 1, then its bytes; the decoder keeps a token's
// lengths in 16 bits on the strength of it. So the segmenter cuts longer runs
// of text into pieces within it, the separator coder refuses longer
// separators, and the vocabulary refuses longer entries.

#include <cstddef>

namespace tarvex {

inline constexpr std::size_t max_token_bytes = 32767;

}  // namespace tarvex
