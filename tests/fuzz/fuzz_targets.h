#pragma once
// The bodies of the fuzz targets, kept apart from libFuzzer's entry point so
// that the regression test replays saved inputs through exactly the same
// code. Each returns normally when tarvex handled the input as it must, and
// throws FuzzFinding (or lets an unexpected exception through) when not;
// under libFuzzer either one ends the process and saves the input.
//
// The codec targets run the paths the module runs (its router table, segmentation tables
// and the decoder's shortcut for repeated words) and check them against the
// plain paths they stand in for.

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>

#include "codec/stream_error.h"

namespace tarvex::fuzz {

class FuzzFinding : public std::logic_error {
public:
    explicit FuzzFinding(const std::string& what) : std::logic_error(what) {}
};

// Largest token count the decompress target lets a stream claim. A valid
// header may claim two billion tokens, and decoding them is legitimate, but
// it would take the fuzzer's whole run; counts above this are lowered to it.
inline constexpr uint32_t max_fuzzed_token_count = 4096;

// Throws FuzzFinding for a CorruptStream of an impossible length that the
// header's checks did not give: a container of the decoder refused a size,
// which the decoder's bounds should never let a stream ask for.
void check_length_refusal(const CorruptStream& error);

// decompress_text on arbitrary bytes: a text or one of the errors the module
// raises as ValueError, and the same answer whether repeated words are
// routed by their ids (as the module decodes) or looked up.
void decompress_any_bytes(std::span<const uint8_t> data);

// compress_text and then decompress_text on arbitrary bytes taken as text:
// the same stream with and without the segmentation tables, and the same
// bytes back by either decoding path.
void round_trip_any_bytes(std::span<const uint8_t> data);

// model_from_bytes on arbitrary bytes, and again on the same bytes made a
// well-formed file (magic, version, lengths that fit, the id and checksum
// recomputed), so that most inputs reach the checks of the content itself
// rather than stopping at the checksum. Either a model or InvalidModel; a
// model gives its file back byte for byte and codes a text back to itself.
void model_file_any_bytes(std::span<const uint8_t> data);

// decompress_text with the module's tables and a small max_length, taken
// from the input's first two bytes (prefixed_input.h); the rest is the
// stream. Either a text within max_length or one of the refusals the module
// raises as ValueError, and the limit exact: a refused stream gives no text
// within it when given more room, and a text passes a max_length of its own
// length and is refused as too long (OutputTooLong) one byte below it. No
// token count is lowered here: the limit alone must keep a hostile header
// from costing more than the limit.
void decompress_within_max_length(std::span<const uint8_t> data);

// A model file and a text from one input: the file's length in the first
// two bytes (prefixed_input.h), that many bytes of file (made well-formed
// as model_file_any_bytes does), the text after them. When the file holds a
// model, the model compresses the text and gives it back byte for byte,
// decoding within a max_length of the text's length. Models with long
// entries and long words are where splitting words gets costly.
void round_trip_with_any_model(std::span<const uint8_t> data);

// A database record (the SQLite extension's layout) on arbitrary bytes:
// parsed, a header that parses re-encodes to the same bytes, and its text
// read with the built-in tables or refused; and the bytes taken as a text
// give themselves back from the record they are stored as, whatever the
// model's number, in at most one byte more.
void record_any_bytes(std::span<const uint8_t> data);

}  // namespace tarvex::fuzz
