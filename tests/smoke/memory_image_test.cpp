/*
 * Checks MemoryImage's buffers: they start zeroed, EraseFill sets program memory to FFh up to its
 * last word and one byte beyond it, words read little-endian, and MaskConfigWrite ANDs each
 * configuration byte with its own mask.
 */
#include "image/memory_image.h"

#include <memory>

#include <gtest/gtest.h>

using telvir::MemoryImage;

TEST(MemoryImage, EraseFillCoversTheLastByteAndWordsAreLittleEndian) {
    auto img = std::make_unique<MemoryImage>();
    EXPECT_EQ(img->ProgWord(0), 0x0000);  // every buffer starts zero
    img->EraseFill();
    // Index 8000h lies one byte past program memory, so the buffer is larger than 8000h bytes and
    // EraseFill fills that byte too.
    EXPECT_EQ(img->ProgBuf[0x8000], 0xFF);
    for (int n = 0; n < MemoryImage::ProgSize; ++n) ASSERT_EQ(img->ProgWord(n), 0xFFFF) << n;
    img->ProgBuf[0x7FFE] = 0x34;
    img->ProgBuf[0x7FFF] = 0x12;
    // Word 3FFFh is made of bytes 7FFEh (low) and 7FFFh (high), so 34h and 12h read as 1234h.
    EXPECT_EQ(img->ProgWord(0x3FFF), 0x1234);
    EXPECT_EQ(img->ChipWord(0x3FFF), 0x0000);  // the loaders never touch ChipBuf
}

TEST(MemoryImage, MaskConfigWriteKeepsOnlyImplementedBits) {
    using Bytes = std::array<std::uint8_t, MemoryImage::ConfigCount>;
    MemoryImage img;
    img.ConfigWrite.fill(0xFF);
    img.MaskConfigWrite();
    EXPECT_EQ(img.ConfigWrite, (Bytes{0x00, 0x27, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40}));
    // An AND, not a copy of the masks: clear bits stay clear.
    img.ConfigWrite.fill(0x5A);
    img.MaskConfigWrite();
    EXPECT_EQ(img.ConfigWrite, (Bytes{0x00, 0x02, 0x0A, 0x0A, 0x00, 0x00, 0x00, 0x00, 0x0A, 0x40, 0x0A, 0x40, 0x0A, 0x40}));
}
