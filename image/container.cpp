/*
 * Deciphers image containers group by group with the station cipher. The result goes either into
 * Intel HEX text, passed through a temporary file to ReadHexText, or straight into ProgBuf.
 * DecodeContainerAsHex and DecipherIntoProgBuf each build and key their own cipher through
 * PrepareStationCipher, so no cipher state carries over between calls. Both move the Reporter's
 * gauge, but on different scales.
 */
#include "image/container.h"

#include "common/file_io.h"

#include <algorithm>
#include <array>

namespace telvir {
namespace {

// The text decoder steps the gauge once per input byte and stops at 1000.
constexpr int kTextGaugeMax = 1000;
// The raw decoder steps once per 4-byte group and stops at 332.
constexpr int kRawGaugeMax = 332;
// The number of ProgBuf bytes the raw decoder may fill, 000000h to 7FFFh.
constexpr std::size_t kRawLimit = 0x8000;

std::span<const std::uint8_t> AsBytes(const std::string& s) {
    return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

} // namespace

std::vector<std::uint8_t> DecipherContainer(std::span<const std::uint8_t> container,
                                            Rc6w8r8b10& cipher, Reporter& ui) {
    ui.setProgressMax(kTextGaugeMax);
    ui.setProgress(0);
    std::vector<std::uint8_t> out;
    out.reserve(container.size());
    std::size_t pending = 0;
    int gauge = 0;
    for (const std::uint8_t byte : container) {
        // A full group is deciphered only when a fifth byte arrives or the input ends, so the last
        // group is deciphered exactly when it is complete. For example, 10 bytes give two
        // deciphered groups, with the last two bytes copied as they came.
        if (pending == 4) {
            cipher.DecipherBlock(cipher.BlockIn);
            out.insert(out.end(), cipher.BlockOut.begin(), cipher.BlockOut.end());
            pending = 0;
        }
        cipher.BlockIn[pending++] = byte;
        if (gauge < kTextGaugeMax) ui.setProgress(++gauge);
    }
    if (pending == 4) {
        cipher.DecipherBlock(cipher.BlockIn);
        out.insert(out.end(), cipher.BlockOut.begin(), cipher.BlockOut.end());
    } else {
        out.insert(out.end(), cipher.BlockIn.begin(), cipher.BlockIn.begin() + pending);
    }
    return out;
}

std::string ReplaceLastThree(const std::string& name, const char* ext) {
    // Characters, not bytes: a Cyrillic letter of a UTF-8 path is two bytes and is never split.
    std::size_t cut = name.size();
    // Steps back three characters, skipping UTF-8 continuation bytes (10xxxxxx). A name shorter
    // than three characters is cut to nothing, so "ab" becomes just ext.
    for (int n = 0; n < 3 && cut > 0; ++n) {
        --cut;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
    }
    return name.substr(0, cut) + ext;
}

std::filesystem::path TempFileFor(const std::string& source) {
    std::string temp = ReplaceLastThree(source, "tmp");
    // A source already ending in "tmp", such as "a.tmp", would map onto itself, so it becomes
    // "a.tmp.tmp" instead.
    if (temp == source) temp += ".tmp";
    return temp;
}

int DecodeContainerAsHex(std::span<const std::uint8_t> container, const std::filesystem::path& temp,
                         MemoryImage& image, Reporter& ui, ConfigRecords config) {
    Rc6w8r8b10 cipher;
    PrepareStationCipher(cipher);
    // The temporary file keeps its name but lives in a folder of its own: nothing beside the
    // user's files (or in the working folder) is created, replaced or removed, and the station
    // works where it may not write.
    const PrivateTempFolder folder;
    const std::filesystem::path inFolder = folder.path() / temp.filename();
    // Declared after folder, so the guard is destroyed first and the file is removed before the
    // folder object goes away.
    TempFileGuard guard(inFolder);
    WriteTempFile(inFolder, DecipherContainer(container, cipher, ui));
    // The deciphered text is read back from the file. The guard deletes the file whether this
    // returns or throws.
    return ReadHexText(ReadWholeFile(inFolder), image, ui, config);
}

int ExecuteCRPtoHex(const std::string& path, MemoryImage& image, Reporter& ui, bool eepromVariant) {
    const std::string source = ReadWholeFile(path);
    // Only the file name of TempFileFor's result is used, placed inside the private folder.
    return DecodeContainerAsHex(AsBytes(source), TempFileFor(path), image, ui,
                                eepromVariant ? ConfigRecords::Skip : ConfigRecords::Store);
}

void DecipherIntoProgBuf(std::span<const std::uint8_t> container, MemoryImage& image, Reporter& ui) {
    Rc6w8r8b10 cipher;
    PrepareStationCipher(cipher);
    ui.setProgressMax(kRawGaugeMax);
    ui.setProgress(0);
    int groups = 0;
    for (std::size_t start = 0; start < container.size(); start += 4) {
        // n is 4 except for a final tail of 1 to 3 bytes, which is copied undeciphered.
        const std::size_t n = std::min<std::size_t>(4, container.size() - start);
        std::array<std::uint8_t, 4> group{};
        if (n == 4) {
            std::copy_n(container.begin() + static_cast<std::ptrdiff_t>(start), 4, cipher.BlockIn.begin());
            cipher.DecipherBlock(cipher.BlockIn);
            group = cipher.BlockOut;
        } else {
            std::copy_n(container.begin() + static_cast<std::ptrdiff_t>(start), n, group.begin());
        }
        for (std::size_t k = 0; k < n && start + k < kRawLimit; ++k) image.ProgBuf[start + k] = group[k];
        if (groups < kRawGaugeMax) ui.setProgress(++groups);
        // Anything past the end of program memory would only be dropped.
        if (start + 4 >= kRawLimit) break;
    }
}

int ExecuteCRP(const std::string& edit1Path, MemoryImage& image, Reporter& ui) {
    // Example: "image.hex" becomes "image.crp". The return value never depends on the contents.
    const std::string source = ReadWholeFile(ReplaceLastThree(edit1Path, "crp"));
    DecipherIntoProgBuf(AsBytes(source), image, ui);
    return 0;
}

} // namespace telvir
