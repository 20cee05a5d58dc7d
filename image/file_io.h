#pragma once
// Whole-file reads and writes for the image loaders; failures throw IoError naming the file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace telvir {

std::string ReadWholeFile(const std::filesystem::path& path);
void WriteWholeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
// Creates a temporary file afresh: an existing file or link of that name is replaced, never
// written through; a folder in the way stays and the create fails.
void WriteTempFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

// Removes the file when it goes out of scope, also when an exception passes through; a folder
// of that name is left alone.
class TempFileGuard {
public:
    explicit TempFileGuard(std::filesystem::path path) : path_(std::move(path)) {}
    TempFileGuard(const TempFileGuard&) = delete;
    TempFileGuard& operator=(const TempFileGuard&) = delete;
    ~TempFileGuard();
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace telvir
