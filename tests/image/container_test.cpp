/*
 * Tests the enciphered container: the round trip through EncipherContainer and DecipherContainer,
 * the raw decoder that places deciphered bytes straight into program memory, and the helpers that
 * swap a file name's last three characters. It also runs the file entry points ExecuteCRPtoHex and
 * ExecuteCRP inside a scratch working directory. Every encipher and decipher call gets a freshly
 * prepared station cipher, and a RecordingView records the progress gauge and the logged lines.
 * The file tests check that decoding goes through a private temporary folder, and that nothing
 * beside the source is written, followed or removed.
 */
#include "image/container.h"
#include "image/hex_reader.h"
#include "common/io_error.h"
#include "tools/encipher.h"

#include "core/recording_view.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <random>

namespace telvir {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A new cipher is built on each call, so round-key state never passes from one encipher or
// decipher call to the next.
Rc6w8r8b10 StationCipher() {
    Rc6w8r8b10 c;
    PrepareStationCipher(c);
    return c;
}

// Each byte keeps the low 8 bits of one mt19937 draw, so a given seed always yields the same
// bytes.
Bytes RandomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(rng());
    return b;
}

Bytes Encipher(const Bytes& plain) { return EncipherContainer(plain, StationCipher()); }
Bytes Encipher(const std::string& text) { return Encipher(Bytes(text.begin(), text.end())); }
std::string AsString(const Bytes& b) { return {b.begin(), b.end()}; }

// The container is exactly as long as the plain data. Only whole 4-byte groups are enciphered: for
// 1003 bytes, groups cover bytes 0 to 999 and bytes 1000 to 1002 stay in clear.
TEST(Container, RoundTripEveryTailLength) {
    for (std::size_t n : {0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 1001u, 1002u, 1003u, 1004u}) {
        const Bytes plain = RandomBytes(n, static_cast<unsigned>(n));
        const Bytes container = Encipher(plain);
        ASSERT_EQ(container.size(), n);
        // The 1-3 byte tail travels in clear, in the container and out of it.
        for (std::size_t k = n - n % 4; k < n; ++k) EXPECT_EQ(container[k], plain[k]);
        auto cipher = StationCipher();
        RecordingView ui;
        // The gauge always runs to 1000, and its position is the length capped at 1000. For
        // example, 7 bytes leave it at 7 and 1004 bytes leave it at 1000.
        EXPECT_EQ(DecipherContainer(container, cipher, ui), plain) << "length " << n;
        EXPECT_EQ(ui.gaugeMax, 1000);
        EXPECT_EQ(ui.gaugePosition, static_cast<int>(std::min<std::size_t>(n, 1000)));
    }
}

// Groups are deciphered on their own, without chaining. The same four bytes placed at offsets 0,
// 8, 28 and 36 (36 being the last whole group of 40) therefore come out identical.
TEST(Container, EqualGroupsGiveEqualOutputWherever) {
    Bytes container = RandomBytes(40, 7);
    const Bytes group = {0xDE, 0xAD, 0xBE, 0xEF};
    for (std::size_t at : {0u, 8u, 28u, 36u}) std::copy(group.begin(), group.end(), container.begin() + at);
    auto cipher = StationCipher();
    RecordingView ui;
    const Bytes out = DecipherContainer(container, cipher, ui);
    for (std::size_t at : {8u, 28u, 36u}) EXPECT_TRUE(std::equal(out.begin(), out.begin() + 4, out.begin() + at)) << at;
}

// Bytes at program address 8000h and beyond are dropped. The gauge maximum is 332 for every
// length, and its final position is 0, 3 and 332 for the three lengths.
TEST(RawDecoder, PlacesGroupsAndDropsBeyondProgramMemory) {
    struct Case { std::size_t length; int gauge; };
    for (const Case c : {Case{0, 0}, Case{10, 3}, Case{0x8000 + 7, 332}}) {
        const Bytes plain = RandomBytes(c.length, 3);
        MemoryImage image;
        // EraseFill leaves ProgBuf at FFh, which is what the check past the stored bytes expects.
        image.EraseFill();
        // Filling ConfigWrite with ABh shows that the raw decoder neither stores into it nor masks
        // it.
        image.ConfigWrite.fill(0xAB);
        RecordingView ui;
        DecipherIntoProgBuf(Encipher(plain), image, ui);
        const std::size_t stored = std::min<std::size_t>(c.length, 0x8000);
        EXPECT_TRUE(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(stored), image.ProgBuf.begin()));
        for (std::size_t k = stored; k < image.ProgBuf.size(); ++k) ASSERT_EQ(image.ProgBuf[k], 0xFF) << k;
        EXPECT_EQ(image.ConfigWrite[0], 0xAB); // neither stored nor masked
        EXPECT_EQ(ui.gaugeMax, 332);
        EXPECT_EQ(ui.gaugePosition, c.gauge);
    }
}

// Characters are counted as UTF-8 code points, not bytes, so each Cyrillic letter counts once.
// Names shorter than three characters are replaced whole, and "fw.й" loses "w.й".
TEST(ContainerNames, LastThreeCharactersReplaced) {
    EXPECT_EQ(ReplaceLastThree("dir/x.crp", "tmp"), "dir/x.tmp");
    EXPECT_EQ(ReplaceLastThree("DATA.BIN", "crp"), "DATA.crp");
    EXPECT_EQ(ReplaceLastThree("ab", "crp"), "crp");
    EXPECT_EQ(ReplaceLastThree("", "tmp"), "tmp");
    EXPECT_EQ(ReplaceLastThree("прошивка.дат", "crp"), "прошивка.crp");
    EXPECT_EQ(ReplaceLastThree("образ", "tmp"), "обtmp");
    EXPECT_EQ(ReplaceLastThree("fw.й", "tmp"), "ftmp");
    EXPECT_EQ(TempFileFor("x.crp"), "x.tmp");
    // A source already ending in "tmp" gets ".tmp" appended instead, so the temporary name never
    // equals the source.
    EXPECT_EQ(TempFileFor("x.tmp"), "x.tmp.tmp"); // never the source itself
}

// Each test runs in a fresh empty working directory with an erased image.
class ContainerFiles : public test::InTempDir {
protected:
    MemoryImage image;
    RecordingView ui;
    void SetUp() override {
        InTempDir::SetUp();
        image.EraseFill();
    }
};

// Bytes 12h and 34h at addresses 0 and 1 read back as ProgWord(0) = 3412h. The configuration
// segment then puts 22h at ConfigWrite[1].
const std::string kHex = ":020000001234B8\n:020000040030CA\n:0100010022DC\n:00000001FF\n";

TEST_F(ContainerFiles, CrpToHexLoadsThroughAPrivateFolderAndLeavesTheUsersFilesAlone) {
    WriteFile("fw.crp", AsString(Encipher(kHex)));
    // A file of the user that happens to carry the temporary file's name is neither replaced
    // nor removed, and nothing else appears beside the source.
    WriteFile("fw.tmp", "the user's own notes");
    // The directory's entry count is taken before the call and compared after it. An equal count
    // shows that the temporary file was made elsewhere and removed again.
    const auto before = std::distance(std::filesystem::directory_iterator("."), {});
    EXPECT_EQ(ExecuteCRPtoHex("fw.crp", image, ui), 0);
    EXPECT_EQ(image.ProgWord(0), 0x3412);
    EXPECT_EQ(image.ConfigWrite[1], 0x22);
    EXPECT_EQ(ReadFile("fw.tmp"), "the user's own notes");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), {}), before);
    EXPECT_TRUE(std::filesystem::exists("fw.crp"));
}

// The fourth argument set to true reads the program bytes but keeps ConfigWrite[1] at its earlier
// value 01h.
TEST_F(ContainerFiles, EepromVariantStoresNoConfiguration) {
    WriteFile("ee.crp", AsString(Encipher(kHex)));
    image.ConfigWrite[1] = 0x01;
    EXPECT_EQ(ExecuteCRPtoHex("ee.crp", image, ui, true), 0);
    EXPECT_EQ(image.ProgWord(0), 0x3412);
    EXPECT_EQ(image.ConfigWrite[1], 0x01);
}

TEST_F(ContainerFiles, DamagedContainerFailsThroughChecksumAndCleansUp) {
    Bytes container = Encipher(kHex);
    // Flipping a bit in byte 1 garbles the whole first deciphered group. The text then fails the
    // hex checks, giving -1, one kHexFormatError line, and no bad.tmp left behind.
    container[1] ^= 0x40;
    WriteFile("bad.crp", AsString(container));
    EXPECT_EQ(ExecuteCRPtoHex("bad.crp", image, ui), -1);
    EXPECT_EQ(ui.lines, std::vector<std::string>{kHexFormatError});
    EXPECT_FALSE(std::filesystem::exists("bad.tmp"));
}

TEST_F(ContainerFiles, SourceEndingInTmpSurvives) {
    const std::string text = AsString(Encipher(kHex));
    WriteFile("fw.tmp", text);
    EXPECT_EQ(ExecuteCRPtoHex("fw.tmp", image, ui), 0);
    EXPECT_EQ(ReadFile("fw.tmp"), text);
    EXPECT_FALSE(std::filesystem::exists("fw.tmp.tmp"));
}

// Points TMPDIR elsewhere for one scope.
class TmpDirOverride {
public:
    explicit TmpDirOverride(const std::string& value) {
        // The earlier value is saved only when TMPDIR was set, so the destructor can tell whether
        // to restore it or unset it.
        if (const char* old = std::getenv("TMPDIR")) old_ = old;
        ::setenv("TMPDIR", value.c_str(), 1);
    }
    ~TmpDirOverride() {
        if (old_)
            ::setenv("TMPDIR", old_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
    }

private:
    // Empty when TMPDIR was unset before the override.
    std::optional<std::string> old_;
};

// A missing input throws IoError for both entry points.
TEST_F(ContainerFiles, IoErrors) {
    EXPECT_THROW(ExecuteCRPtoHex("none.crp", image, ui), IoError);
    EXPECT_THROW(ExecuteCRP("none.bin", image, ui), IoError);
    WriteFile("ro.crp", AsString(Encipher(kHex)));
    {
        // No private folder can be made: an error naming the folder, nothing loaded.
        TmpDirOverride missing((std::filesystem::current_path() / "no-such-folder").string());
        try {
            ExecuteCRPtoHex("ro.crp", image, ui);
            ADD_FAILURE() << "no IoError";
        } catch (const IoError& e) {
            EXPECT_NE(std::string(e.what()).find("no-such-folder"), std::string::npos) << e.what();
        }
    }
    // The failed call loaded nothing, so program memory still holds the erased FFh.
    EXPECT_EQ(image.ProgBuf[0], 0xFF);
    // Inputs that are not regular files are refused before anything is read.
    EXPECT_THROW(ExecuteCRPtoHex("/dev/zero", image, ui), IoError);
    std::filesystem::create_directory("folder.crp");
    EXPECT_THROW(ExecuteCRPtoHex("folder.crp", image, ui), IoError);
    ASSERT_EQ(::mkfifo("fifo.crp", 0600), 0);
    // A FIFO must be refused before it is opened for reading, because such a read would block
    // without a writer.
    EXPECT_THROW(ExecuteCRPtoHex("fifo.crp", image, ui), IoError);  // and does not hang
}

TEST_F(ContainerFiles, NothingBesideTheSourceIsWrittenThroughOrRemoved) {
    WriteFile("fw.crp", AsString(Encipher(kHex)));
    WriteFile("victim.txt", "keep");
    // fw.tmp is a symlink to victim.txt. The decoder must neither write through it nor replace the
    // link, and a directory named e.tmp must survive too.
    std::filesystem::create_symlink("victim.txt", "fw.tmp");
    EXPECT_EQ(ExecuteCRPtoHex("fw.crp", image, ui), 0);
    EXPECT_EQ(ReadFile("victim.txt"), "keep");
    EXPECT_TRUE(std::filesystem::is_symlink(std::filesystem::symlink_status("fw.tmp")));

    WriteFile("e.crp", AsString(Encipher(kHex)));
    std::filesystem::create_directory("e.tmp");
    EXPECT_EQ(ExecuteCRPtoHex("e.crp", image, ui), 0);
    EXPECT_TRUE(std::filesystem::is_directory("e.tmp"));
}

// ExecuteCRP replaces the last three characters of the image path to find DATA.crp, and never
// reads DATA.BIN itself.
TEST_F(ContainerFiles, RawDecoderReadsCrpBesideTheImagePath) {
    const Bytes plain = RandomBytes(9, 5);
    WriteFile("DATA.crp", AsString(Encipher(plain)));
    WriteFile("DATA.BIN", "not read");
    EXPECT_EQ(ExecuteCRP("DATA.BIN", image, ui), 0);
    EXPECT_TRUE(std::equal(plain.begin(), plain.end(), image.ProgBuf.begin()));
}

} // namespace
} // namespace telvir
