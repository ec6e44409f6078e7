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

namespace tarvex::fuzz {

class FuzzFinding : public std::logic_error {
public:
    explicit FuzzFinding(const std::string& what) : std::logic_error(what) {}
};

// Largest token count the decompress target lets a stream claim. A valid
// header may claim two billion tokens, and decoding them is legitimate, but
// it would take the fuzzer's whole run; counts above this are lowered to it.
inline constexpr uint32_t max_fuzzed_token_count = 4096;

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

}  // namespace tarvex::fuzz
