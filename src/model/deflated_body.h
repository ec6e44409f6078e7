#pragma once
// The compressed body of a version 2 model file: one zlib stream (RFC 1950:
// a deflate stream with its header and Adler-32), inflated only as far as
// the size the file's header declares.

#include <cstdint>
#include <string>
#include <string_view>

namespace tarvex {

// Deflated with fixed settings (level 9, a 32 KiB window, memory level 8,
// the default strategy), so that the same bytes always give the same
// stream with a given zlib: a model file is a function of its model.
std::string deflated(std::string_view bytes);

// The bytes `stored` inflates to. Throws InvalidModel unless it is one
// whole zlib stream, nothing after it, that inflates to exactly
// `declared_bytes`. Memory follows the bytes the stream actually gives, and
// inflating stops as soon as they pass `declared_bytes`: a stream made to
// expand a thousandfold costs no more than its declared size.
std::string inflated(std::string_view stored, uint64_t declared_bytes);

}  // namespace tarvex
