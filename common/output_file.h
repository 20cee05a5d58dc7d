#pragma once
// Output files that never leave a half-written file behind, and the identity of a file by device
// and inode (two spellings, a hard link or a symbolic link name one file).
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace telvir {

// Writes `bytes` to a new file beside `path` and renames it over `path` once every byte is on
// disk, so a failure (a full disk, a signal) leaves the earlier file as it was. A symbolic link
// is written through (the link stays, its target changes); an existing file keeps its mode.
// A target that exists and is no regular file (/dev/null, /dev/full, a FIFO) is written
// directly: there is no file of the user's to keep, and nothing may be renamed over a device.
// Throws IoError naming the file.
void ReplaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
inline void ReplaceFile(const std::filesystem::path& path, std::string_view text) {
    ReplaceFile(path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// Whether ReplaceFile(path, ...) could write its file now, for an output written only after long
// work (a whole chip read): throws the IoError the write would throw when the name is a folder or
// its folder is missing or not writable, so the mistake ends the command before the work starts.
// The probe file it creates beside the target is removed at once. A device or a FIFO is not
// opened: a FIFO's reader may come later.
void CheckReplaceable(const std::filesystem::path& path);

// ReplaceFile in two steps, for several outputs of one command: every file is written beside its
// target first, and only when all of them are written are they renamed into place, so a failure
// while writing any of them leaves every earlier file as it was. A staged file that was never
// committed is removed.
class StagedFile {
public:
    StagedFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);
    ~StagedFile();
    StagedFile(const StagedFile&) = delete;
    StagedFile& operator=(const StagedFile&) = delete;
    void commit();

private:
    std::filesystem::path path_;    // as given, for messages
    std::filesystem::path target_;  // links resolved
    std::string temp_;              // empty: written directly (a device) or already committed
};

struct FileIdentity {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool operator==(const FileIdentity&) const = default;
};
// The identity of the file `path` names (links followed); none when it does not exist.
std::optional<FileIdentity> IdentityOf(const std::filesystem::path& path);

} // namespace telvir
