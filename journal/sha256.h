#pragma once
// SHA-256 of an image, through nettle.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace telvir::journal {

// Lower-case hex digest of the bytes.
std::string Sha256Hex(std::span<const std::uint8_t> bytes);
// Digest of a file read in pieces; nullopt when it cannot be read.
std::optional<std::string> Sha256OfFile(const std::filesystem::path& path);

} // namespace telvir::journal
