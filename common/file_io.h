#pragma once
// Whole-file reads and writes for the image loaders; failures throw IoError naming the file.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

namespace telvir {

// Inputs are regular files (a link to one is fine) of at most `maxBytes`: a device, a FIFO or a
// folder is refused before anything is read, so /dev/zero cannot fill memory nor a FIFO hang.
inline constexpr std::uintmax_t MaxInputFileBytes = 64u << 20;
std::string ReadWholeFile(const std::filesystem::path& path, std::uintmax_t maxBytes = MaxInputFileBytes);
// The file name's extension in lower case (".HEX" -> ".hex"), to choose a file format by.
std::string lowerExtension(const std::filesystem::path& path);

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

// A folder of its own for this process's temporary files (mkdtemp under $TMPDIR or /tmp, mode
// 0700), removed with what is left in it when it goes out of scope. Throws IoError when it
// cannot be made.
class PrivateTempFolder {
public:
    PrivateTempFolder();
    ~PrivateTempFolder();
    PrivateTempFolder(const PrivateTempFolder&) = delete;
    PrivateTempFolder& operator=(const PrivateTempFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace telvir
