#pragma once
// Turns arbitrary bytes into a model file that passes the loader's checks of
// the frame (magic, version, lengths, id, checksum), so that the targets that
// load models spend their inputs on the content rather than on the checksum.

#include <cstdint>
#include <span>
#include <vector>

namespace tarvex::fuzz {

// The input as a file the loader reads up to its content: the word list's
// length is taken from the header modulo what fits, the router text gets
// the rest, and the id and checksum are those of that content. Nothing
// when the input is too short to hold a header.
std::vector<uint8_t> made_well_formed(std::span<const uint8_t> data);

}  // namespace tarvex::fuzz
