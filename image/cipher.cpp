/*
 * Implements the key schedule and the block decipherment of the reduced RC6 cipher, working on
 * four 8-bit words.
 */
#include "image/cipher.h"

namespace telvir {

void Rc6w8r8b10::KeySetup(const Key& key) {
    auto& S = RoundKeys;
    S[0] = 0x63;
    for (int i = 1; i < RoundKeyCount; ++i) S[i] = static_cast<std::uint8_t>(S[i - 1] + 0xB9);

    Key L = key;
    std::uint8_t A = 0, B = 0;
    // Runs sixty mixing steps, three passes over the 20 round keys, while j cycles over the 10 key
    // bytes. L is a copy, so the caller's key stays unchanged.
    for (int k = 0; k < 3 * RoundKeyCount; ++k) {
        const int i = k % RoundKeyCount;
        const int j = k % KeyBytes;
        A = RotL8(static_cast<std::uint8_t>(S[i] + A + B), 3);
        S[i] = A;
        const auto T = static_cast<std::uint8_t>(A + B);
        // T & 0x0F can reach 15; RotL8 turns any amount above 7 into 7.
        B = RotL8(static_cast<std::uint8_t>(L[j] + T), T & 0x0F);
        L[j] = B;
    }
}

void Rc6w8r8b10::DecipherBlock(const Block& c) {
    const auto& S = RoundKeys;
    // Removes the final whitening with S[18] and S[19] first, then runs rounds 8 down to 1, each
    // using S[i] and S[i+1]. The opening whitening with S[0] and S[1] is removed last.
    std::uint8_t A = static_cast<std::uint8_t>(c[0] - S[18]);
    std::uint8_t B = c[1];
    std::uint8_t C = static_cast<std::uint8_t>(c[2] - S[19]);
    std::uint8_t D = c[3];
    for (int i = Rounds; i >= 1; --i) {
        const std::uint8_t oldA = A, oldB = B, oldC = C;
        A = D;
        B = oldA;
        C = oldB;
        D = oldC;
        // t and u come from x(2x+1) rotated by 3, taken from words the round leaves unchanged,
        // which is what lets the round be undone.
        const std::uint8_t u = RotL8(static_cast<std::uint8_t>(D * (2 * D + 1)), 3);
        const std::uint8_t t = RotL8(static_cast<std::uint8_t>(B * (2 * B + 1)), 3);
        C = RotR8(static_cast<std::uint8_t>(C - S[i + 1]), t) ^ u;
        A = RotR8(static_cast<std::uint8_t>(A - S[i]), u) ^ t;
    }
    BlockOut = {A, static_cast<std::uint8_t>(B - S[0]), C, static_cast<std::uint8_t>(D - S[1])};
}

} // namespace telvir
