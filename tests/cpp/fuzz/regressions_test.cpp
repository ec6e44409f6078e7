// Replays the saved inputs of each fuzz target (tests/fuzz/regressions/TARGET/)
// through it: every input a fuzzer ever caught, and inputs at the edges the
// fuzzers reach only by luck (tokens cut at the length limit, a cut inside a
// UTF-8 character, whitespace only, NUL bytes, bytes that are not UTF-8).
// In the sanitizer build a memory error or undefined behaviour ends the
// program; elsewhere a wrong answer fails.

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

// Every target keeps at least one input, so a folder that is missing or
// empty (a bad checkout, a renamed target) fails instead of passing unseen.
void replay(const char* target, void (*body)(std::span<const uint8_t>)) {
    const fs::path folder = fs::path(TARVEX_SOURCE_DIR) / "tests" / "fuzz" / "regressions" / target;
    ASSERT_TRUE(fs::is_directory(folder)) << folder;
    int replayed = 0;
    for (const auto& entry : fs::directory_iterator(folder)) {
        if (!entry.is_regular_file() || entry.path().filename().string().starts_with(".")) continue;
        EXPECT_NO_THROW(body(read_bytes(entry.path()))) << entry.path().filename();
        ++replayed;
    }
    EXPECT_GT(replayed, 0) << "no saved inputs in " << folder;
}

TEST(FuzzRegressions, Decompress) { replay("decompress", decompress_any_bytes); }

TEST(FuzzRegressions, RoundTrip) { replay("round_trip", round_trip_any_bytes); }

TEST(FuzzRegressions, ModelFile) { replay("model_file", model_file_any_bytes); }

TEST(FuzzRegressions, DecompressMaxLength) { replay("decompress_max_length", decompress_within_max_length); }

TEST(FuzzRegressions, ModelRoundTrip) { replay("model_round_trip", round_trip_with_any_model); }

TEST(FuzzRegressions, Record) { replay("record", record_any_bytes); }

}  // namespace
}  // namespace tarvex::fuzz
