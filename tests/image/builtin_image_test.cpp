#include "image/builtin_image.h"
#include "image/container.h"
#include "image/hex_reader.h"
#include "image/image_loading.h"
#include "common/io_error.h"
#include "tools/encipher.h"

#include "core/recording_view.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sys/wait.h>

namespace telvir {
namespace {

class BuiltInImage : public test::InTempDir {
protected:
    MemoryImage image;
    RecordingView ui;
};

TEST_F(BuiltInImage, BlockDeciphersToTheHexThatGpasmMade) {
    const auto block = FindBuiltInBlock("DATAARRAY");
    ASSERT_FALSE(block.empty());
    EXPECT_TRUE(FindBuiltInBlock("DATAARRAY2").empty());
    Rc6w8r8b10 cipher;
    PrepareStationCipher(cipher);
    const auto text = DecipherContainer(block, cipher, ui);
    EXPECT_EQ(std::string(text.begin(), text.end()), ReadFile(TELVIR_FIRMWARE_HEX));
    EXPECT_EQ(std::string(block.begin(), block.end()), ReadFile(TELVIR_FIRMWARE_CRP));
}

TEST_F(BuiltInImage, LoadCommandFillsImageMasksAndLeavesNoTemporaryFile) {
    MemoryImage expected;
    expected.EraseFill();
    ASSERT_EQ(ExecuteHex(TELVIR_FIRMWARE_HEX, expected, ui), 0);

    // The station's own names, spelled out: the constants could drift unnoticed otherwise.
    const std::string tempFile = "Rmz_ver22.tmp";
    EXPECT_EQ(std::string(kBuiltInTempFile), tempFile);
    // A file of that name in the working folder is not the station's: it stays as it is.
    WriteFile(tempFile, "left over from a crash");
    image.ProgBuf.fill(0x00);
    image.ConfigWrite.fill(0xFF);
    image.ChipBuf.fill(0x5A);
    image.PageSource = 1; // the chip was read: the page view keeps showing chip data
    EXPECT_EQ(LoadBuiltInImage(image, ui), 0);
    EXPECT_EQ(image.PageSource, 1);
    EXPECT_EQ(image.ChipBuf[0x1234], 0x5A);
    EXPECT_EQ(ui.statusLines, std::vector<std::string>{"Загружен Файл telvir24.crp"});
    EXPECT_EQ(image.ProgBuf, expected.ProgBuf);
    // The image addresses every byte that has implemented bits, so none of the FFh filled in
    // before survives: the load gives what the HEX file gives on an image of zeros.
    EXPECT_EQ(image.ConfigWrite, expected.ConfigWrite);
    EXPECT_EQ(image.ProgWord(0), 0xEF20); // goto start
    EXPECT_EQ(image.ProgBuf[0x8000], 0xFF);
    EXPECT_EQ(image.ConfigWrite[0], 0x00);
    EXPECT_EQ(image.ConfigWrite[4], 0x00);
    EXPECT_EQ(image.ConfigWrite[7], 0x00);
    for (int k = 0; k < MemoryImage::ConfigCount; ++k)
        EXPECT_EQ(image.ConfigWrite[k] & ~MemoryImage::ConfigMasks[k], 0) << k;
    EXPECT_EQ(ReadFile(tempFile), "left over from a crash");

    const MemoryImage first = image;
    EXPECT_EQ(LoadBuiltInImage(image, ui), 0);
    EXPECT_EQ(image.ProgBuf, first.ProgBuf);
    EXPECT_EQ(image.ConfigWrite, first.ConfigWrite);
    EXPECT_TRUE(ui.lines.empty());
}

TEST_F(BuiltInImage, DamagedOrEmptyBlockReportsLoadError) {
    const std::string text = ":020000001234B8\n:0100100022CC\n:0100200033AC\n:00000001FF\n";
    Rc6w8r8b10 cipher;
    PrepareStationCipher(cipher);
    const auto block = EncipherContainer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), cipher);
    image.ConfigWrite.fill(0xFF);
    EXPECT_EQ(LoadBuiltInImage(image, ui, block), -1);
    EXPECT_EQ(ui.statusLines, std::vector<std::string>{"Ошибка загрузки"});
    EXPECT_EQ(ui.lines, std::vector<std::string>{kHexFormatError});
    EXPECT_EQ(image.ProgWord(0), 0x3412);   // stored before the bad record
    EXPECT_EQ(image.ProgBuf[0x10], 0x22);   // the bad record's own byte
    EXPECT_EQ(image.ProgBuf[0x20], 0xFF);   // never reached
    EXPECT_EQ(image.ConfigWrite[0], 0xFF);  // no mask after a failure
    EXPECT_FALSE(std::filesystem::exists(kBuiltInTempFile));

    auto real = FindBuiltInBlock(kBuiltInBlockName);
    std::vector<std::uint8_t> damaged(real.begin(), real.end());
    damaged[damaged.size() / 2] ^= 0x01;
    EXPECT_EQ(LoadBuiltInImage(image, ui, damaged), -1);
    EXPECT_EQ(LoadBuiltInImage(image, ui, std::span<const std::uint8_t>{}), -1);
    EXPECT_EQ(ui.statusLines.back(), kStatusLoadError);
    EXPECT_FALSE(std::filesystem::exists(kBuiltInTempFile));
}

// Every record right, but no end record: the image was cut short and is not loaded as if whole.
TEST_F(BuiltInImage, ImageWithoutItsEndRecordReportsLoadError) {
    const std::string text = ":020000001234B8\n:0100100022CD\n";
    Rc6w8r8b10 cipher;
    PrepareStationCipher(cipher);
    const auto block = EncipherContainer(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), cipher);
    EXPECT_EQ(LoadBuiltInImage(image, ui, block), -1);
    EXPECT_EQ(ui.statusLines, std::vector<std::string>{"Ошибка загрузки"});
    EXPECT_EQ(ui.lines, std::vector<std::string>{kHexFormatError});
    const std::string whole = text + ":00000001FF\n";
    const auto wholeBlock =
        EncipherContainer(std::span(reinterpret_cast<const std::uint8_t*>(whole.data()), whole.size()), cipher);
    EXPECT_EQ(LoadBuiltInImage(image, ui, wholeBlock), 0);
    EXPECT_EQ(ui.statusLines.back(), kStatusLoaded);
}

TEST_F(BuiltInImage, UncreatableTemporaryFolderRaisesIoErrorAndLeavesEraseFill) {
    // A temporary folder that does not exist fails the create for root as well as for a user.
    const char* old = std::getenv("TMPDIR");
    const std::string saved = old ? old : "";
    ::setenv("TMPDIR", (std::filesystem::current_path() / "missing").c_str(), 1);
    image.ProgBuf.fill(0x00);
    try {
        LoadBuiltInImage(image, ui);
        ADD_FAILURE() << "no IoError";
    } catch (const IoError& e) {
        EXPECT_NE(std::string(e.what()).find("missing"), std::string::npos) << e.what();
    }
    if (old)
        ::setenv("TMPDIR", saved.c_str(), 1);
    else
        ::unsetenv("TMPDIR");
    for (auto b : image.ProgBuf) ASSERT_EQ(b, 0xFF);
    EXPECT_TRUE(ui.statusLines.empty());
}

TEST_F(BuiltInImage, LoadsWhereTheWorkingFolderIsNotWritable) {
    // The station may be started from a read-only folder: its temporary file lives elsewhere.
    std::filesystem::create_directory("ro");
    std::filesystem::permissions("ro", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
    const auto previous = std::filesystem::current_path();
    std::filesystem::current_path("ro");
    EXPECT_EQ(LoadBuiltInImage(image, ui), 0);
    EXPECT_EQ(image.ProgWord(0), 0xEF20);
    std::filesystem::current_path(previous);
    EXPECT_TRUE(std::filesystem::is_empty("ro"));
    std::filesystem::permissions("ro", std::filesystem::perms::owner_all);
}

// The producer is run as the build runs it; bad paths end it with a message and status 1.
TEST_F(BuiltInImage, ProducerMakesTheBuiltInContainerAndRefusesBadPaths) {
    const std::string producer = "'" + std::string(TELVIR_IMAGE_PRODUCER) + "'";
    const std::string hex = "'" + std::string(TELVIR_FIRMWARE_HEX) + "'";
    std::filesystem::create_directory("folder");
    ASSERT_EQ(std::system((producer + " " + hex + " out.crp --source out.cpp").c_str()), 0);
    EXPECT_EQ(ReadFile("out.crp"), ReadFile(TELVIR_FIRMWARE_CRP));
    const std::string badArgs[] = {"folder out.crp", "missing.hex out.crp", hex + " folder",
                                   hex + " out.crp --source folder", hex};
    for (const std::string& args : badArgs) {
        const int status = std::system((producer + " " + args + " 2>/dev/null").c_str());
        ASSERT_TRUE(WIFEXITED(status)) << args;
        EXPECT_NE(WEXITSTATUS(status), 0) << args;
    }
}

TEST_F(BuiltInImage, FileLoaderChoosesByExtension) {
    WriteFile("fw.HEX", ReadFile(TELVIR_FIRMWARE_HEX));
    WriteFile("fw.crp", ReadFile(TELVIR_FIRMWARE_CRP));
    MemoryImage fromHex, fromCrp;
    EXPECT_EQ(LoadImageFile("fw.HEX", fromHex, ui), 0);
    EXPECT_EQ(LoadImageFile("fw.crp", fromCrp, ui), 0);
    EXPECT_EQ(fromHex.ProgBuf, fromCrp.ProgBuf);
    EXPECT_EQ(fromHex.ConfigWrite, fromCrp.ConfigWrite);
    EXPECT_EQ(fromHex.ProgWord(0), 0xEF20);
    EXPECT_TRUE(ui.lines.empty());
    EXPECT_EQ(LoadImageFile("fw.bin", fromHex, ui), -1);
    EXPECT_EQ(ui.lines.size(), 1u);
    EXPECT_TRUE(ui.statusLines.empty());
}

} // namespace
} // namespace telvir
