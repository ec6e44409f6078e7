#include <gtest/gtest.h>

#include "text/case_class.h"
#include "text/case_restore.h"

namespace tarvex {
namespace {

// Each class gives back its own transform of the entry, and anything but
// the four classes leaves the entry as stored; what is already in the
// buffer stays untouched.
TEST(AppendRestoredCase, AppliesTheClassTransform) {
    const std::string entries[] = {"", "the", "one of the", "new york", "x2", "caf\xc3\xa9 au lait",
                                   "mIxEd", "a\tb\nc", "2024"};
    for (const std::string& entry : entries) {
        const std::pair<int, std::string> expected[] = {
            {-1, entry}, {0, entry}, {1, capitalize(entry)}, {2, to_upper(entry)}, {3, title_case(entry)}, {4, entry},
        };
        for (const auto& [c, word] : expected) {
            std::string out = "prefix:";
            append_restored_case(out, entry, c);
            EXPECT_EQ(out, "prefix:" + word) << entry << " class " << c;
        }
    }
}

}  // namespace
}  // namespace tarvex
