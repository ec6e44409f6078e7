#include <gtest/gtest.h>

#include "text/case_class.h"
#include "text/case_restore.h"

namespace tarvex {
namespace {

// Must agree with restore_case for every class, including values no
// stream should carry, and leave what is already in the buffer alone.
TEST(AppendRestoredCase, AgreesWithRestoreCase) {
    const std::string entries[] = {"", "the", "one of the", "new york", "x2", "caf\xc3\xa9 au lait",
                                   "mIxEd", "a\tb\nc", "2024"};
    for (const std::string& entry : entries) {
        for (int c = -1; c <= 5; ++c) {
            std::string out = "prefix:";
            append_restored_case(out, entry, c);
            EXPECT_EQ(out, "prefix:" + restore_case(entry, c)) << entry << " class " << c;
        }
    }
}

}  // namespace
}  // namespace tarvex
