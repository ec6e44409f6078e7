#pragma once
// The decompressor driver: a whole compressed stream in, the text out.
//
// Damaged data is refused rather than decoded to wrong text wherever the
// stream shows it: leading whitespace holding another byte, a payload cut
// or padded, one not used up by the last token or not ending in the coder's
// starting state, and references outside the word list or the decoded tokens:
// each is CorruptStream (stream_error.h), the header's impossible lengths
// with the reasons "string too long" and "vector too long".
// What the stream cannot show stays unnoticed: a change that only reaches
// the raw bits of an integer, or leading whitespace changed into other
// whitespace.

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <span>
#include <string>

#include "codec/codec_tables.h"
#include "codec/decoder_workspace.h"
#include "codec/stream_error.h"
#include "codec/stream_limits.h"

namespace tarvex {

// A caller that knows how long the text may be (a container that records
// it) passes that as `max_length`, in bytes: a stream whose text would be
// longer is refused with OutputTooLong as soon as its decoding passes the
// limit, so a few hostile bytes cannot make the decoder build a huge text.
// Every token holds a byte of text (a token of none is CorruptStream), so a
// header claiming more tokens and leading whitespace than `max_length` is
// refused before anything is allocated, and what the decoder holds, the
// text and three and a half bytes a token, stays within a few times the limit.
// Without a limit it is unlimited_length (stream_limits.h).

std::string decompress_text(std::span<const uint8_t> data, const CodecTables& tables,
                            std::size_t max_length = unlimited_length);
// The same in `workspace`, whose buffers this call reuses instead of
// allocating its own: the same text, or the same error, whatever the
// workspace held before. After an error the workspace serves the next call
// as well as a new one.
std::string decompress_text(std::span<const uint8_t> data, const CodecTables& tables, std::size_t max_length,
                            DecoderWorkspace& workspace);

}  // namespace tarvex
