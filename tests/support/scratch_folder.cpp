/*
 * Makes each test a fresh folder in the temporary directory and removes it after a pass.
 */
#include "tests/support/scratch_folder.h"

#include <unistd.h>

namespace telvir::test {

namespace fs = std::filesystem;

void ScratchFolderTest::SetUp() {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    dir_ = fs::temp_directory_path() / (prefix_ + "-" + std::to_string(::getpid()) + "-" + info->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
}

void ScratchFolderTest::TearDown() {
    // A failed test keeps its files for inspection.
    if (!HasFailure()) fs::remove_all(dir_);
}

} // namespace telvir::test
