/*
 * Checks that a version string is accepted only when it begins with the wanted minor version and
 * no further digit follows, so "3.13rc1" matches "3.13" while "3.130.0" does not.
 */
#include <gtest/gtest.h>

#include "module/version_check.h"

namespace tarvex {
namespace {

TEST(InterpreterVersion, OnlyTheBuildMinorVersionIsAccepted) {
    const std::pair<const char*, bool> cases[] = {
        {"3.13.0 (main, Oct  7 2024, 05:02:14) [GCC 12.2.0]", true},
        {"3.13.11", true},
        {"3.13", true},
        {"3.13rc1", true},
        {"3.12.1 (main) [GCC]", false},
        {"3.130.0", false},
        {"3.1", false},
        {"", false},
    };
    for (auto [version, accepted] : cases) {
        EXPECT_EQ(interpreter_version_matches(version, "3.13"), accepted) << version;
    }
}

}  // namespace
}  // namespace tarvex
