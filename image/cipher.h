#pragma once
// The image cipher: RC6 cut down to 8-bit words, 8 rounds, a 10-byte key, with its own key
// schedule constants, a clamped rotation and its own round-key choice. Only the decipher
// direction lives in the station; the image producer in tools/ holds the other one.
#include <array>
#include <cstdint>

namespace telvir {

// Rotations by n bits; n above 7 counts as 7 (never reduced modulo 8).
constexpr std::uint8_t RotL8(std::uint8_t x, unsigned n) {
    if (n > 7) n = 7;
    if (n == 0) return x;
    return static_cast<std::uint8_t>((x << n) | (x >> (8 - n)));
}
constexpr std::uint8_t RotR8(std::uint8_t x, unsigned n) {
    if (n > 7) n = 7;
    if (n == 0) return x;
    return static_cast<std::uint8_t>((x >> n) | (x << (8 - n)));
}

class Rc6w8r8b10 {
public:
    static constexpr int KeyBytes = 10;
    static constexpr int RoundKeyCount = 20;
    static constexpr int Rounds = 8;
    using Key = std::array<std::uint8_t, KeyBytes>;
    using Block = std::array<std::uint8_t, 4>;

    Key CipherKey{};
    std::array<std::uint8_t, RoundKeyCount> RoundKeys{};
    Block BlockIn{};
    Block BlockOut{};

    // Fills RoundKeys from the key; starts again from 63h every time.
    void KeySetup(const Key& key);
    // Deciphers one 4-byte group into BlockOut.
    void DecipherBlock(const Block& block);
};

// Stores the station's key into CipherKey, byte by byte, and runs KeySetup. The decoders and
// the image producer all come through here, so the key exists in exactly one place.
void PrepareStationCipher(Rc6w8r8b10& cipher);

} // namespace telvir
