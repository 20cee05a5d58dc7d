/*
 * Turns image files into region-by-region ChipImage values and writes, verifies or reads those
 * regions on the chip. Loading picks a parser by lowercase extension: .bin is raw program memory,
 * while .hex, .ihx, .ihex and deciphered .crp are Intel HEX. Every unusable or empty file becomes
 * an ImageFileError. Write and verify both read the configuration into the shared MemoryImage
 * first, refuse a file whose device ID is not the chip's, and keep a snapshot of the configuration
 * as it was before. The write goes region by region and marks every region after a failure "not
 * written". The verify compares every region the file holds.
 */
#include "core/whole_chip.h"

#include "common/text_format.h"
#include "common/translation.h"
#include "core/recording_view.h"
#include "icsp/region_sequences.h"
#include "image/chip_hex.h"
#include "image/cipher.h"
#include "image/container.h"
#include "common/file_io.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

namespace telvir {

namespace fs = std::filesystem;

namespace {

// Program memory size in bytes (32768). It is both the .bin size limit and the length
// ReadChipRegions takes from ChipBuf.
constexpr std::uint32_t CodeBytes = 0x8000;

// Counts the positions whose present flag is exactly 1, that is, the bytes of the region the file
// actually holds.
std::size_t heldCount(const ChipImage& image, Region r) {
    const auto p = image.present(r);
    return static_cast<std::size_t>(std::count(p.begin(), p.end(), std::uint8_t{1}));
}

// Builds a result entry for region r carrying the held byte count; the caller may overwrite the
// result text later.
RegionResult regionEntry(const ChipImage& file, Region r, const std::string& result) {
    RegionResult entry;
    entry.region = r;
    entry.bytes = heldCount(file, r);
    entry.result = result;
    return entry;
}

// Byte n of the ID locations as the chip holds them (little-endian words).
std::array<std::uint8_t, 8> idBytes(const MemoryImage& image) {
    std::array<std::uint8_t, 8> b{};
    // Byte i is the low byte of word i/2 for even i and its high byte for odd i. For example,
    // IdWords[0] = 12ABh gives b[0] = ABh and b[1] = 12h.
    for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(image.IdWords[i / 2] >> (8 * (i % 2)));
    return b;
}

// Lists the first differences of a region as "ADDRh chip XXh, file YYh".
struct Differences {
    // Counts every difference, while `first` keeps the text of only the first four.
    std::size_t count = 0;
    std::string first;
    void add(std::uint32_t address, std::uint8_t chip, std::uint8_t file) {
        // The count is bumped before the test. With six differences, four appear in `first` and
        // text() appends "; ..." because count exceeds 4.
        if (++count <= 4)
            first += (first.empty() ? "" : "; ") + Tr("{1}h chip {2}h, file {3}h", {hex(address, 6), hex(chip, 2), hex(file, 2)});
    }
    std::string text() const {
        return TrN("{1} byte differs: {2}", "{1} bytes differ: {2}", count, {std::to_string(count), first}) +
               (count > 4 ? "; ..." : "");
    }
};

// Compares only the device ID bytes the file holds, against chip.DevIdBytes, which the caller must
// have filled by reading the configuration first. It throws before anything is written.
void checkDeviceId(const ChipImage& file, const MemoryImage& chip) {
    if (!file.holds(Region::DevId)) return;
    for (int i = 0; i < 2; ++i) {
        if (file.has(Region::DevId, i) && file.bytes(Region::DevId)[i] != chip.DevIdBytes[i])
            throw ImageFileError(Tr("the image file holds a device ID (3FFFFEh: {1}h {2}h) that is not the chip's ({3}h"
                                    " {4}h): it was built for another chip; nothing was done.",
                                    {hex(file.bytes(Region::DevId)[0], 2), hex(file.bytes(Region::DevId)[1], 2),
                                     hex(chip.DevIdBytes[0], 2), hex(chip.DevIdBytes[1], 2)}));
    }
}

// Indexes into the configuration bytes, which start at 300000h, so these are 300008h, 300009h and
// 30000Bh.
constexpr int Config5L = 8, Config5H = 9, Config6H = 11;

// A cleared bit means protection is on. For example, c[8] = 0Eh has a low nibble other than 0Fh
// and adds the CP0-CP3 entry, and a clear bit 6 of c[9] adds CPB.
std::vector<std::string> protectionSet(const std::array<std::uint8_t, MemoryImage::ConfigCount>& c) {
    std::vector<std::string> set;
    if ((c[Config5L] & 0x0F) != 0x0F) set.push_back(Tr("code protection (CP0-CP3)"));
    if (!(c[Config5H] & 0x40)) set.push_back(Tr("boot block code protection (CPB)"));
    if (!(c[Config5H] & 0x80)) set.push_back(Tr("data EEPROM code protection (CPD)"));
    if (!(c[Config6H] & 0x20)) set.push_back(Tr("configuration write protection (WRTC)"));
    return set;
}

} // namespace

namespace {

std::string holdsNoData(const std::string& name) {
    return Tr("{1} holds no data at all; nothing was done. Check the file.", {name});
}

// A .crp file's HEX error is told as found in its deciphered text.
ChipImage hexImage(const std::string& text, const std::string& name, bool deciphered) {
    ChipImage image;
    // A text that is empty or holds only whitespace is refused as holding no data before the HEX
    // parser sees it.
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) throw ImageFileError(holdsNoData(name));
    // ReadChipHex fills `image`. On failure, the message says whether the error lies in text that
    // was deciphered from a .crp.
    const ChipHexResult r = ReadChipHex(text, image);
    if (!r.ok())
        throw ImageFileError(deciphered ? Tr("{1} could not be loaded: {2} (in its deciphered HEX text); nothing was done.",
                                             {name, r.describe()})
                                        : Tr("{1} could not be loaded: {2}; nothing was done.", {name, r.describe()}));
    return image;
}

} // namespace

// Text that parses but yields no bytes at all, such as one holding only an end record, is refused
// here too.
ChipImage LoadChipImageHex(const std::string& text, const std::string& name) {
    ChipImage image = hexImage(text, name, false);
    if (image.empty()) throw ImageFileError(holdsNoData(name));
    return image;
}

ChipImage LoadChipImage(const fs::path& path) {
    const std::string ext = lowerExtension(path);
    const std::string name = Tr("the image file '{1}'", {path.string()});
    ChipImage image;
    if (ext == ".bin") {
        std::string bytes = ReadWholeFile(path);
        // A file of 32769 bytes whose last byte is FFh loses that spare byte and is accepted. If
        // the last byte is anything else, the size stays 32769 and the next test refuses the file.
        if (bytes.size() == CodeBytes + 1 && static_cast<std::uint8_t>(bytes.back()) == 0xFF) bytes.pop_back();
        if (bytes.size() > CodeBytes)
            throw ImageFileError(Tr("{1} is {2} bytes: a .bin image is program memory from address 0, at most 32768"
                                    " bytes (data at {3}h lies outside program memory); nothing was done.",
                                    {name, std::to_string(bytes.size()), hex(CodeBytes, 6)}));
        // Each byte is placed at its own offset from address 0, so a shorter file holds only its
        // first bytes.size() addresses.
        for (std::size_t i = 0; i < bytes.size(); ++i)
            image.set(Region::Code, static_cast<std::uint32_t>(i), static_cast<std::uint8_t>(bytes[i]));
    } else if (ext == ".hex" || ext == ".ihx" || ext == ".ihex" || ext == ".crp") {
        // .ihx and .ihex are Intel HEX too (SDCC and other toolchains name it so).
        std::string text;
        if (ext != ".crp") {
            text = ReadWholeFile(path);
        } else {
            // The whole .crp container is deciphered with the station's cipher. DecipherContainer
            // reports to a local RecordingView that is dropped afterwards, so none of its lines
            // reach a window.
            const std::string container = ReadWholeFile(path);
            Rc6w8r8b10 cipher;
            PrepareStationCipher(cipher);
            RecordingView quiet;
            const auto plain = DecipherContainer(
                std::span(reinterpret_cast<const std::uint8_t*>(container.data()), container.size()), cipher, quiet);
            text.assign(plain.begin(), plain.end());
        }
        image = hexImage(text, name, ext == ".crp");
    } else {
        throw ImageFileError(Tr("unknown image type '{1}': use .hex (.ihx, .ihex), .crp or .bin", {path.string()}));
    }
    // This also catches a zero-byte .bin file, which sets no byte of the code region.
    if (image.empty()) throw ImageFileError(holdsNoData(name));
    return image;
}

std::string OtherRegions(const ChipImage& image) {
    std::vector<std::string> names;
    for (Region r : {Region::Id, Region::Eeprom, Region::Config})
        if (image.holds(r)) names.emplace_back(Tr(Info(r).title));
    std::string text;
    for (std::size_t i = 0; i < names.size(); ++i)
        text += (i == 0 ? "" : i + 1 == names.size() ? Tr(" and ") : ", ") + names[i];
    return text;
}

void PutCodeInProgBuf(const ChipImage& image, MemoryImage& memory) {
    // The buffer is erase-filled first, then the file's code-region bytes are copied over it from
    // address 0.
    memory.EraseFill();
    const auto bytes = image.bytes(Region::Code);
    std::copy(bytes.begin(), bytes.end(), memory.ProgBuf.begin());
}

void CheckDeviceId(ChipParts p, const ChipImage& file) {
    if (!file.holds(Region::DevId)) return;
    // The configuration is read only when the file holds a device ID, so that the comparison sees
    // the chip's current ID in p.image.
    p.config.ReadConfig();
    checkDeviceId(file, p.image);
}

VerifyAfterWrite VerifyProgramMemory(Station& station, Lines& lines) {
    VerifyAfterWrite v;
    // Tick count and port clock are taken before and after the station's verify, so the result
    // carries only the verify's own cost.
    const std::uint64_t ticks = lines.tickCount();
    const std::uint64_t start = lines.port().clockNs();
    v.ok = station.verify() == CommandResult::Ok;
    v.ticks = lines.tickCount() - ticks;
    v.ns = lines.port().clockNs() - start;
    return v;
}

RegionsOutcome WriteChipImage(ChipParts p, const ChipImage& file, WriteChoices choices) {
    RegionsOutcome out;
    const auto id = file.bytes(Region::Id);
    // ID word 0 is ID bytes 0 and 1, and only the bytes the file holds are tested. For the
    // message, a missing byte is shown as FFh: a file holding only id[0] = 34h reports FF34h.
    if (!choices.allowId0 && ((file.has(Region::Id, 0) && id[0] != 0xFF) || (file.has(Region::Id, 1) && id[1] != 0xFF)))
        throw ImageFileError(Tr("the image file sets ID word 0 (200000h) to {1}h: the station's connection check reads"
                                " that word and refuses every module where it is not FFFFh, so it would refuse this"
                                " module from then on; nothing was done (--allow-id0 writes it all the same)",
                                {hex(static_cast<std::uint32_t>((file.has(Region::Id, 1) ? id[1] : 0xFF) << 8 |
                                                                (file.has(Region::Id, 0) ? id[0] : 0xFF)),
                                     4)}));
    // This single configuration read serves the device ID check and fills chipConfig. That
    // snapshot of the state before any write drives the configuration merge and the protection
    // hints below.
    p.config.ReadConfig();
    checkDeviceId(file, p.image);
    const auto chipConfig = p.image.ConfigRead;
    if (file.holds(Region::DevId)) {
        // Reaching this point means checkDeviceId did not throw, so every device ID byte the file
        // holds equals the chip's.
        out.regions.push_back(regionEntry(file, Region::DevId, "matches"));
        p.note(Tr("device ID: the file's matches the chip (read only, not written)"));
    }

    for (Region r : {Region::Code, Region::Id, Region::Eeprom, Region::Config}) {
        if (!file.holds(r)) continue;
        const std::string title = Tr(Info(r).title);
        // After the first failing region, each later held region is still listed, as "not
        // written", so the outcome names every region the file holds.
        if (!out.ok) {
            out.regions.push_back(regionEntry(file, r, "not written"));
            p.note(Tr("{1}: not written (an earlier region failed)", {title}));
            continue;
        }
        RegionResult entry = regionEntry(file, r, "written");
        std::string failure;
        bool unchanged = false;
        if (r == Region::Code) {
            // program() works from ProgBuf, so the file's code must be put there first.
            PutCodeInProgBuf(file, p.image);
            if (p.station.program() != CommandResult::Ok) {
                failure = Tr("compare before write could not make it hold the image");
            } else if (p.verifyAfterWrite) {
                // Before the protection that the configuration may set hides program memory.
                out.verify = VerifyProgramMemory(p.station, p.icsp.lines());
                if (!out.verify->ok)
                    failure = Tr("the verify after the write (read back in a new programming-mode entry) found words"
                                 " that did not keep their value");
            }
        } else if (r == Region::Id) {
            p.ops.ReadIdWords();
            // The ID bytes are read back, then overlaid with the file's held bytes, so bytes the
            // file lacks keep the chip's values.
            const auto chip = idBytes(p.image);
            std::array<std::uint8_t, 8> want = chip;
            for (std::uint32_t i = 0; i < 8; ++i)
                if (file.has(Region::Id, i)) want[i] = file.bytes(Region::Id)[i];
            unchanged = chip == want;
            // Flash can only clear bits without an erase, so any bit set in want but clear in chip
            // fails. For example, chip 0Fh with want 1Fh gives 0Fh & 1Fh = 0Fh, which is not 1Fh.
            for (std::uint32_t i = 0; i < 8 && failure.empty() && !unchanged; ++i)
                if ((chip[i] & want[i]) != want[i])
                    failure = Tr("{1}h holds {2}h and the file's {3}h needs bits set again, which only erase-all does"
                                 " (ID locations are flash); nothing was written",
                                 {hex(0x200000 + i, 6), hex(chip[i], 2), hex(want[i], 2)});
            if (!unchanged && failure.empty()) {
                // The whole 8-byte block is written, then read back and compared byte by byte
                // against want.
                WriteIdBlock(p.icsp, want);
                p.ops.ReadIdWords();
                const auto back = idBytes(p.image);
                Differences d;
                for (std::uint32_t i = 0; i < 8; ++i)
                    if (back[i] != want[i]) d.add(0x200000 + i, back[i], want[i]);
                if (d.count) failure = Tr("read back: {1}", {d.text()});
            }
        } else if (r == Region::Eeprom) {
            std::array<std::uint8_t, icsp::EepromBytes> chip{}, mask{};
            std::array<std::uint8_t, icsp::EepromBytes> want{};
            ReadEeprom(p.icsp, chip);
            const auto bytes = file.bytes(Region::Eeprom);
            for (std::uint32_t i = 0; i < icsp::EepromBytes; ++i) {
                // Bytes the file lacks take the chip's value. The mask marks only changed bytes,
                // and WriteEeprom writes just those.
                want[i] = file.has(Region::Eeprom, i) ? bytes[i] : chip[i];
                mask[i] = want[i] != chip[i];
            }
            unchanged = std::none_of(mask.begin(), mask.end(), [](std::uint8_t m) { return m != 0; });
            if (!unchanged) {
                const EepromWriteResult w = WriteEeprom(p.icsp, want, mask);
                entry.bytesWritten = w.written;
                if (!w.ok) {
                    // failedOffset is relative to the data EEPROM, whose bytes are addressed from
                    // F00000h.
                    failure = Tr("the write of {1}h never finished (WR stayed set)", {hex(0xF00000 + w.failedOffset, 6)});
                } else {
                    ReadEeprom(p.icsp, chip);
                    Differences d;
                    for (std::uint32_t i = 0; i < icsp::EepromBytes; ++i)
                        if (file.has(Region::Eeprom, i) && chip[i] != bytes[i]) d.add(0xF00000 + i, chip[i], bytes[i]);
                    if (d.count) {
                        failure = Tr("read back: {1}", {d.text()});
                        // The protection hint depends on the chip's state before the write, taken
                        // from bit 7 of bytes 9 and 11 of the snapshot.
                        if (!(chipConfig[Config5H] & 0x80) || !(chipConfig[Config6H] & 0x80))
                            failure += std::string(" ") +
                                       Tr("(the chip's data EEPROM is protected (CPD/WRTD); erase-all removes the protection)");
                    }
                }
            }
        } else {
            const auto bytes = file.bytes(Region::Config);
            std::array<std::uint8_t, MemoryImage::ConfigCount> want = chipConfig;
            for (int i = 0; i < MemoryImage::ConfigCount; ++i)
                if (file.has(Region::Config, static_cast<std::uint32_t>(i)))
                    want[i] = static_cast<std::uint8_t>(bytes[i] & MemoryImage::ConfigMasks[i]);
            // Protection last: code protection would hide what was written, WRTC would refuse
            // every configuration byte after it.
            std::vector<ConfigByte> order;
            // Fourteen indexes with 8, 9 and 11 last and 11 (WRTC) last of all. Only bytes that
            // differ from the chip are queued.
            for (int i : {0, 1, 2, 3, 4, 5, 6, 7, 10, 12, 13, 8, 9, 11})
                if (want[i] != chipConfig[i]) order.push_back({i, want[i]});
            unchanged = order.empty();
            // The protection is taken from the state after the write, so it is noted even when the
            // configuration is already as in the file.
            const std::vector<std::string> protection = protectionSet(want);
            if (!protection.empty()) {
                std::string list;
                for (const auto& s : protection) list += (list.empty() ? "" : ", ") + s;
                entry.protection = protection;
                p.note(Tr("configuration: sets {1}; written last of all (erase-all removes it)", {list}));
            }
            if (!unchanged) {
                WriteConfigBytes(p.icsp, order);
                p.config.ReadConfig();
                Differences d;
                bool needsErase = false;
                for (int i = 0; i < MemoryImage::ConfigCount; ++i) {
                    // Read-back bytes are masked the same way as want before the comparison.
                    const std::uint8_t got = p.image.ConfigRead[i] & MemoryImage::ConfigMasks[i];
                    if (got != want[i]) d.add(0x300000 + static_cast<std::uint32_t>(i), got, want[i]);
                    // This flags a protection byte (index 8 or later) in which want sets a bit
                    // that the chip had clear before the write.
                    if (i >= Config5L && (want[i] & ~chipConfig[i])) needsErase = true;
                }
                if (d.count) {
                    failure = Tr("read back: {1}", {d.text()});
                    // Only one hint is added. Bits that need erase-all take precedence over the
                    // chip's WRTC state before the write.
                    if (needsErase)
                        failure += std::string(" ") + Tr("(protection bits, once cleared, are set again only by erase-all)");
                    else if (!(chipConfig[Config6H] & 0x20))
                        failure += std::string(" ") + Tr("(the chip's configuration is write protected (WRTC); erase-all removes it)");
                }
            }
        }
        if (!failure.empty()) {
            // Clearing out.ok is what makes every later region in the loop be skipped.
            out.ok = false;
            entry.result = "failed";
            entry.error = failure;
            p.note(Tr("{1}: FAILED: {2}", {title, failure}));
        } else {
            if (unchanged) entry.result = "unchanged";
            const std::size_t held = heldCount(file, r);
            // The wording is chosen in this order: unchanged first, then any non-code region, then
            // code with or without the verify after the write.
            const std::string what = unchanged            ? Tr("already as in the file")
                                     : r != Region::Code ? Tr("written and read back")
                                     : out.verify        ? Tr("written (compare before write) and verified")
                                                         : Tr("written (compare before write)");
            p.note(title + ": " + what + " " +
                   TrN("({1} byte in the file)", "({1} bytes in the file)", held, {std::to_string(held)}));
        }
        out.regions.push_back(entry);
    }
    return out;
}

RegionsOutcome VerifyChipImage(ChipParts p, const ChipImage& file) {
    RegionsOutcome out;
    p.config.ReadConfig();
    checkDeviceId(file, p.image);
    const auto chipConfig = p.image.ConfigRead;
    // Unlike the write, the verify goes on after a region differs, so every held region gets an
    // entry.
    for (Region r : {Region::Code, Region::Id, Region::Eeprom, Region::Config, Region::DevId}) {
        if (!file.holds(r)) continue;
        RegionResult entry = regionEntry(file, r, "equal");
        Differences d;
        const auto bytes = file.bytes(r);
        bool codeOk = true;
        if (r == Region::Code) {
            PutCodeInProgBuf(file, p.image);
            // The station's verify compares the chip with ProgBuf and logs its own differences, so
            // d stays empty and the note points to the lines above.
            codeOk = p.station.verify() == CommandResult::Ok;
        } else if (r == Region::Id) {
            p.ops.ReadIdWords();
            const auto chip = idBytes(p.image);
            for (std::uint32_t i = 0; i < 8; ++i)
                if (file.has(r, i) && chip[i] != bytes[i]) d.add(0x200000 + i, chip[i], bytes[i]);
        } else if (r == Region::Eeprom) {
            std::array<std::uint8_t, icsp::EepromBytes> chip{};
            ReadEeprom(p.icsp, chip);
            for (std::uint32_t i = 0; i < icsp::EepromBytes; ++i)
                if (file.has(r, i) && chip[i] != bytes[i]) d.add(0xF00000 + i, chip[i], bytes[i]);
        } else if (r == Region::Config) {
            for (std::uint32_t i = 0; i < MemoryImage::ConfigCount; ++i) {
                const std::uint8_t mask = MemoryImage::ConfigMasks[i];
                // This compares the configuration snapshot taken at the start, under the
                // implemented-bit masks, and only at the bytes the file holds.
                if (file.has(r, i) && (chipConfig[i] & mask) != (bytes[i] & mask))
                    d.add(0x300000 + i, chipConfig[i] & mask, bytes[i] & mask);
            }
        }  // the device ID was checked above: a file that holds another one is refused
        const std::string title = Tr(Info(r).title);
        if (!codeOk || d.count) {
            out.ok = false;
            entry.result = "differs";
            if (d.count) {
                entry.differences = d.count;
                p.note(Tr("{1}: differs, {2}", {title, d.text()}));
            } else {
                p.note(Tr("{1}: differs (see the lines above)", {title}));
            }
        } else {
            // The device ID always ends here as "equal", since a mismatch threw at the start.
            const std::size_t held = heldCount(file, r);
            p.note(Tr("{1}: equal", {title}) + " " +
                   TrN("({1} byte in the file)", "({1} bytes in the file)", held, {std::to_string(held)}));
        }
        out.regions.push_back(entry);
    }
    return out;
}

// Each chosen region is read whole, in the order code, ID, configuration, data EEPROM. Code takes
// the first 32768 bytes of ChipBuf after ReadProgMem.
ChipImage ReadChipRegions(ChipParts p, HexRegions regions) {
    ChipImage chip;
    if (regions.code) {
        p.ops.ReadProgMem();
        chip.setAll(Region::Code, std::span(p.image.ChipBuf.data(), CodeBytes));
    }
    if (regions.id) {
        p.ops.ReadIdWords();
        const auto b = idBytes(p.image);
        chip.setAll(Region::Id, b);
    }
    if (regions.config) {
        p.config.ReadConfig();
        chip.setAll(Region::Config, p.image.ConfigRead);
    }
    if (regions.eeprom) {
        std::array<std::uint8_t, icsp::EepromBytes> e{};
        ReadEeprom(p.icsp, e);
        chip.setAll(Region::Eeprom, e);
    }
    return chip;
}

} // namespace telvir
