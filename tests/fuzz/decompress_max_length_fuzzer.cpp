// libFuzzer entry point; the target itself is in fuzz_targets.cpp.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tarvex::fuzz::decompress_within_max_length(std::span<const uint8_t>(data, size));
    return 0;
}
