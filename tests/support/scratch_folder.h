#pragma once
// A folder of its own for each test, in the system's temporary folder: named after the test
// program's pid and the test, emptied at the start, removed when the test passed and kept for a
// look when it failed.
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

namespace telvir::test {

class ScratchFolderTest : public ::testing::Test {
protected:
    // `prefix` says in /tmp which tests the folder belongs to ("telvir-gang-e2e", ...).
    explicit ScratchFolderTest(std::string prefix) : prefix_(std::move(prefix)) {}
    void SetUp() override;
    void TearDown() override;

    std::filesystem::path path(const std::string& name) const { return dir_ / name; }

    std::filesystem::path dir_;

private:
    std::string prefix_;
};

} // namespace telvir::test
