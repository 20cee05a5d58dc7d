#include "image/cipher.h"
#include "tools/encipher.h"

#include <gtest/gtest.h>

#include <random>

namespace telvir {
namespace {

TEST(Rotation, ClampedAmounts) {
    struct Case { std::uint8_t x; unsigned n; std::uint8_t left, right; };
    const Case cases[] = {
        {0xA5, 0, 0xA5, 0xA5},   // amount 0: unchanged
        {0x81, 1, 0x03, 0xC0},
        {0x12, 4, 0x21, 0x21},
        {0x01, 7, 0x80, 0x02},
        {0x01, 8, 0x80, 0x02},   // 8 and beyond rotate by 7, never modulo 8
        {0x01, 15, 0x80, 0x02},
        {0x01, 16, 0x80, 0x02},  // 16 mod 8 would be 0
        {0x96, 255, 0x4B, 0x2D},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(RotL8(c.x, c.n), c.left) << int(c.x) << " rotl " << c.n;
        EXPECT_EQ(RotR8(c.x, c.n), c.right) << int(c.x) << " rotr " << c.n;
    }
}

// Known answers. They come from a separate Python transcription of the algorithm text (not of
// this code), whose first key-schedule step was checked by hand: for the all-zero key,
// A = RotL8(63h, 3) = 1Bh and B = RotL8(00h + 1Bh, 0Bh -> 7) = 8Dh.
struct KnownAnswer {
    Rc6w8r8b10::Key key;
    std::array<std::uint8_t, 20> roundKeys;
    std::array<std::pair<Rc6w8r8b10::Block, Rc6w8r8b10::Block>, 3> blocks; // cipher -> plain
};

const KnownAnswer kKnownAnswers[] = {
    {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
     {0xFB, 0x54, 0x0C, 0xBD, 0xEF, 0x81, 0xF8, 0xC3, 0xA2, 0x80,
      0x14, 0xB1, 0x77, 0x36, 0xF9, 0xE4, 0x3F, 0xA6, 0x2D, 0x9A},
     {{{{0x00, 0x00, 0x00, 0x00}, {0x29, 0xC4, 0xEF, 0xB7}},
       {{0x01, 0x02, 0x03, 0x04}, {0xB0, 0xA3, 0x70, 0xE9}},
       {{0xFF, 0xFF, 0xFF, 0xFF}, {0x88, 0x7B, 0xD2, 0x9C}}}}},
    {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9},
     {0xF0, 0x1B, 0x25, 0xDC, 0xD3, 0xA6, 0xEC, 0x8F, 0x51, 0xBE,
      0xB4, 0x31, 0xDF, 0xFC, 0xAC, 0xD1, 0x1E, 0x17, 0x7C, 0x8F},
     {{{{0x00, 0x00, 0x00, 0x00}, {0xD9, 0x50, 0x99, 0xA6}},
       {{0x01, 0x02, 0x03, 0x04}, {0x78, 0x3C, 0x47, 0x82}},
       {{0xFF, 0xFF, 0xFF, 0xFF}, {0x8A, 0xFD, 0x35, 0x19}}}}},
};

TEST(Cipher, KnownAnswers) {
    for (const KnownAnswer& ka : kKnownAnswers) {
        Rc6w8r8b10 c;
        c.CipherKey = ka.key;
        c.KeySetup(c.CipherKey);
        EXPECT_EQ(c.RoundKeys, ka.roundKeys);
        EXPECT_EQ(c.CipherKey, ka.key); // the schedule works on a copy
        c.KeySetup(c.CipherKey);        // starts again from 63h: same round keys
        EXPECT_EQ(c.RoundKeys, ka.roundKeys);
        for (const auto& [in, out] : ka.blocks) {
            c.DecipherBlock(in);
            EXPECT_EQ(c.BlockOut, out);
            EXPECT_EQ(EncipherBlock(c, out), in);
        }
    }
}

TEST(Cipher, RoundTripRandomBlocksAndKeys) {
    std::mt19937 rng(20261212);
    std::uniform_int_distribution<int> byte(0, 255);
    for (int key = 0; key < 20; ++key) {
        Rc6w8r8b10 c;
        for (auto& k : c.CipherKey) k = static_cast<std::uint8_t>(byte(rng));
        c.KeySetup(c.CipherKey);
        for (int n = 0; n < 500; ++n) {
            const Rc6w8r8b10::Block plain{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                                          static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng))};
            c.DecipherBlock(EncipherBlock(c, plain));
            ASSERT_EQ(c.BlockOut, plain);
        }
    }
}

TEST(Cipher, StationKeyIsBuiltTheSameEveryTime) {
    Rc6w8r8b10 a, b;
    PrepareStationCipher(a);
    b.RoundKeys.fill(0x5A);
    PrepareStationCipher(b);
    EXPECT_EQ(a.CipherKey, b.CipherKey);
    EXPECT_EQ(a.RoundKeys, b.RoundKeys);
    EXPECT_NE(a.CipherKey, Rc6w8r8b10::Key{});
}

} // namespace
} // namespace telvir
