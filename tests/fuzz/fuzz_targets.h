#pragma once
// The bodies of the fuzz targets, kept apart from libFuzzer's entry point so
// that the regression test replays saved inputs through exactly the same
// code. Each returns normally when tarvex handled the input as it must, and
// throws FuzzFinding (or lets an unexpected exception through) when not;
// under libFuzzer either one ends the process and saves the input.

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

// decompress_text on arbitrary bytes: text or one of its documented errors.
void decompress_any_bytes(std::span<const uint8_t> data);

// compress_text and then decompress_text on arbitrary bytes taken as text:
// the same bytes must come back.
void round_trip_any_bytes(std::span<const uint8_t> data);

}  // namespace tarvex::fuzz
