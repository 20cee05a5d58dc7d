/*
 * Enciphers four-byte blocks with the round keys of an Rc6w8r8b10, and applies this to whole
 * buffers in groups of four.
 */
#include "tools/encipher.h"

namespace telvir {

// B and D take S[0] and S[1] first. Each round mixes t and u, taken from B and D, into A and C
// with S[i] and S[i+1]. It then shifts the registers left, so the new D is the old A. A and C take
// S[18] and S[19] last.
Rc6w8r8b10::Block EncipherBlock(const Rc6w8r8b10& cipher, const Rc6w8r8b10::Block& p) {
    const auto& S = cipher.RoundKeys;
    std::uint8_t A = p[0];
    std::uint8_t B = static_cast<std::uint8_t>(p[1] + S[0]);
    std::uint8_t C = p[2];
    std::uint8_t D = static_cast<std::uint8_t>(p[3] + S[1]);
    for (int i = 1; i <= Rc6w8r8b10::Rounds; ++i) {
        const std::uint8_t u = RotL8(static_cast<std::uint8_t>(D * (2 * D + 1)), 3);
        const std::uint8_t t = RotL8(static_cast<std::uint8_t>(B * (2 * B + 1)), 3);
        A = static_cast<std::uint8_t>(RotL8(A ^ t, u) + S[i]);
        C = static_cast<std::uint8_t>(RotL8(C ^ u, t) + S[i + 1]);
        const std::uint8_t oldA = A;
        A = B;
        B = C;
        C = D;
        D = oldA;
    }
    return {static_cast<std::uint8_t>(A + S[18]), B, static_cast<std::uint8_t>(C + S[19]), D};
}

std::vector<std::uint8_t> EncipherContainer(std::span<const std::uint8_t> plain, const Rc6w8r8b10& cipher) {
    std::vector<std::uint8_t> out;
    out.reserve(plain.size());
    std::size_t k = 0;
    // A 10-byte input enciphers blocks at 0 and 4 and copies the last 2 bytes, so out is always as
    // long as plain.
    for (; k + 4 <= plain.size(); k += 4) {
        const auto c = EncipherBlock(cipher, {plain[k], plain[k + 1], plain[k + 2], plain[k + 3]});
        out.insert(out.end(), c.begin(), c.end());
    }
    out.insert(out.end(), plain.begin() + static_cast<std::ptrdiff_t>(k), plain.end());
    return out;
}

} // namespace telvir
