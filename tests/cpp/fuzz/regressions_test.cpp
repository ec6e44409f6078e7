// Replays every input the fuzzers ever caught (tests/fuzz/regressions/TARGET/)
// through the target that caught it. In the sanitizer build a memory error
// or undefined behaviour ends the program; elsewhere a wrong answer fails.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz_targets.h"

namespace tarvex::fuzz {
namespace {

namespace fs = std::filesystem;

std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void replay(const char* target, void (*body)(std::span<const uint8_t>)) {
    const fs::path folder = fs::path(TARVEX_SOURCE_DIR) / "tests" / "fuzz" / "regressions" / target;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
        EXPECT_NO_THROW(body(read_bytes(entry.path()))) << entry.path().filename();
    }
}

TEST(FuzzRegressions, Decompress) { replay("decompress", decompress_any_bytes); }

TEST(FuzzRegressions, RoundTrip) { replay("round_trip", round_trip_any_bytes); }

}  // namespace
}  // namespace tarvex::fuzz
