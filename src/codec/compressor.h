#pragma once
// The compressor driver: text in, the whole compressed stream out.
//
// Stream: varint token count, varint length of the leading whitespace, the
// leading whitespace itself, then the rANS payload. The empty text is the
// empty stream.

#include <cstdint>
#include <string_view>
#include <vector>

#include "codec/codec_tables.h"
#include "codec/compressor_workspace.h"
#include "codec/stream_error.h"

namespace tarvex {

// Throws TextTooLong (stream_error.h) for a text the header cannot describe
// (more than 2^31 - 1 tokens, or 2^31 or more bytes of leading whitespace).
std::vector<uint8_t> compress_text(std::string_view text, const CodecTables& tables);
// The same in `workspace`, whose tables this call reuses instead of
// allocating its own: the same stream, or the same error, whatever the
// workspace held before. After an error the workspace serves the next call
// as well as a new one.
std::vector<uint8_t> compress_text(std::string_view text, const CodecTables& tables, CompressorWorkspace& workspace);

}  // namespace tarvex
