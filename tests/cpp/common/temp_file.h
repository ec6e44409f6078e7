#pragma once
// A file in the system's temporary folder, named after the running test and
// removed when the test ends.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tarvex::testing {

class TempFileTest : public ::testing::Test {
protected:
    explicit TempFileTest(std::string prefix) : prefix_(std::move(prefix)) {}

    std::string write(const std::string& content) {
        std::ofstream(path(), std::ios::binary) << content;
        return path().string();
    }
    void TearDown() override { std::filesystem::remove(path()); }

private:
    std::filesystem::path path() const {
        const std::string test_name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        return std::filesystem::temp_directory_path() / (prefix_ + test_name + ".txt");
    }

    std::string prefix_;
};

}  // namespace tarvex::testing
