// libFuzzer entry point; the target itself is in model_round_trip_target.cpp.
#include <cstddef>
#include <cstdint>
#include <span>

#include "fuzz_targets.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    tarvex::fuzz::round_trip_with_any_model(std::span<const uint8_t>(data, size));
    return 0;
}
