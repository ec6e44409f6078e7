// libFuzzer entry point; the target itself is in record_target.cpp.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tarvex::fuzz::record_any_bytes(std::span<const uint8_t>(data, size));
    return 0;
}
