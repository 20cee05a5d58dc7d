/*
 * Computes SHA-256 with nettle and renders it as lower-case hex, either over a byte span in one
 * update or over a file streamed in 64 KiB pieces; both paths end in hexDigest, which finalizes
 * the context they filled.
 */
#include "journal/sha256.h"

#include <nettle/sha2.h>

#include <array>
#include <fstream>

namespace telvir::journal {
namespace {

std::string hexDigest(sha256_ctx& ctx) {
    std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
    sha256_digest(&ctx, digest.size(), digest.data());
    static constexpr char Digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * digest.size());
    // Each byte becomes two characters, high nibble first: 0x3A gives "3a", so the 32-byte digest
    // always makes 64 characters.
    for (const std::uint8_t b : digest) {
        text += Digits[b >> 4];
        text += Digits[b & 0x0F];
    }
    return text;
}

} // namespace

std::string Sha256Hex(std::span<const std::uint8_t> bytes) {
    sha256_ctx ctx;
    sha256_init(&ctx);
    sha256_update(&ctx, bytes.size(), bytes.data());
    return hexDigest(ctx);
}

std::optional<std::string> Sha256OfFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    sha256_ctx ctx;
    sha256_init(&ctx);
    std::array<char, 1 << 16> buffer{};
    // The last read usually stops short at end of file; the bytes it did get are still hashed
    // before the loop ends.
    while (in) {
        in.read(buffer.data(), buffer.size());
        const std::streamsize got = in.gcount();
        if (got > 0) sha256_update(&ctx, static_cast<std::size_t>(got), reinterpret_cast<const std::uint8_t*>(buffer.data()));
    }
    // End of file sets eof and fail but not bad, so only a real read error gives nullopt.
    if (in.bad()) return std::nullopt;
    return hexDigest(ctx);
}

} // namespace telvir::journal
