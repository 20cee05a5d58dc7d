#include "image/hex_reader.h"

#include "common/file_io.h"
#include "image/hex_digit.h"
#include "image/hex_end.h"

#include <cstdint>

namespace telvir {
namespace {

// One record line, upper-cased; positions past its end read as NUL so that short type 04
// records simply fail to match instead of reading outside the line.
class Line {
public:
    explicit Line(std::string_view raw) : raw_(raw) {}
    std::size_t size() const { return raw_.size(); }
    char at(std::size_t p) const {
        if (p >= raw_.size()) return '\0';
        const char c = raw_[p];
        return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
    }
    int digit(std::size_t p) const { return HexDigitValue(at(p)); }
    // Two-digit field, 16 x first + second, kept to 8 bits.
    std::uint8_t byte(std::size_t p) const {
        return static_cast<std::uint8_t>(16 * digit(p) + digit(p + 1));
    }
    // Four-digit field built digit by digit, kept to 16 bits.
    std::uint16_t word(std::size_t p) const {
        unsigned v = 0;
        for (std::size_t k = 0; k < 4; ++k) v = (16 * v + static_cast<unsigned>(digit(p + k))) & 0xFFFF;
        return static_cast<std::uint16_t>(v);
    }

private:
    std::string_view raw_;
};

// Where the data digits of a record go: a buffer of `size` bytes, or nowhere.
struct Sink {
    std::uint8_t* data;
    std::size_t size;
};

// Decodes the data digits, positions 9 .. L-3, into the sink at the 16-bit store address.
// The high digit is stored on its own before the low one is merged in, so an odd last digit
// leaves digit x 16 at the next address without advancing it or entering the sum.
// Addresses outside the sink are dropped. Returns the sum of the completed bytes.
unsigned StoreData(const Line& line, std::uint16_t address, Sink sink) {
    unsigned sum = 0;
    const std::size_t end = line.size() - 2; // first checksum position
    for (std::size_t p = 9; p < end; p += 2) {
        const bool inside = sink.data != nullptr && address < sink.size;
        const auto high = static_cast<std::uint8_t>(16 * line.digit(p));
        if (inside) sink.data[address] = high;
        if (p + 1 >= end) break;
        const auto value = static_cast<std::uint8_t>(high + line.digit(p + 1));
        if (inside) sink.data[address] = value;
        sum += value;
        address = static_cast<std::uint16_t>(address + 1);
    }
    return sum;
}

constexpr std::size_t kMinRecordLength = 11; // ":" + count + address + type + checksum
constexpr std::size_t kProgDataLimit = 0x8000;

} // namespace

int ReadHexText(std::string_view text, MemoryImage& image, Reporter& ui, ConfigRecords config,
                HexStop* stop) {
    bool ConfigSection = false;
    std::size_t number = 0;
    auto stopped = [&](HexStop::Reason reason) {
        if (stop) *stop = HexStop{reason, number};
    };
    auto fail = [&](HexStop::Reason reason) {
        stopped(reason);
        ui.log(kHexFormatError);
        return -1;
    };
    // Data under an upper address other than 0000h (ID locations, EEPROM, anything else) has no
    // place in ProgBuf; it is still checked, but stored nowhere.
    bool outsideProgram = false;

    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t eol = text.find('\n', pos);
        if (eol == std::string_view::npos) eol = text.size();
        std::string_view raw = text.substr(pos, eol - pos);
        pos = eol + 1;
        ++number;
        if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);

        const Line line(raw);
        if (line.size() < kMinRecordLength) return fail(HexStop::Reason::BadRecord);
        const std::uint8_t count = line.byte(1);
        const std::uint16_t address = line.word(3);
        const std::uint8_t type = line.byte(7);

        if (type == 0x01) {
            if (pos < text.size()) {
                if (const std::size_t after = FindRecordAfterEnd(text.substr(pos), number)) {
                    number = after;
                    fail(HexStop::Reason::RecordAfterEnd);
                    ui.log(RecordAfterEndLogLine(after));
                    return -1;
                }
            }
            stopped(HexStop::Reason::End);
            image.MaskConfigWrite();
            return 0;
        }
        if (type == 0x04) {
            const std::uint16_t upper = line.word(9);
            if (upper == 0x0030) ConfigSection = true;
            outsideProgram = upper != 0x0000;
            continue;
        }
        if (type == 0x00 && ConfigSection) {
            Sink sink{nullptr, 0};
            if (config == ConfigRecords::Store) sink = {image.ConfigWrite.data(), image.ConfigWrite.size()};
            StoreData(line, address, sink);
            continue;
        }

        // Types 02h, 03h and 05h carry segments and start addresses, not program words: they are
        // checked like data records, but their payload must not land at address 0000h.
        Sink sink{nullptr, 0};
        if (type == 0x00 && !outsideProgram) sink = {image.ProgBuf.data(), kProgDataLimit};
        unsigned sum = count + (address >> 8) + (address & 0xFF) + type;
        sum += StoreData(line, address, sink);
        const auto expected = static_cast<std::uint8_t>((256 - (sum % 256)) % 256);
        if (line.byte(line.size() - 2) != expected || line.at(0) != ':') return fail(HexStop::Reason::BadRecord);
    }
    // A text that ends without its end record was cut short: what it holds is part of an image.
    ++number;
    return fail(HexStop::Reason::NoEnd);
}

std::string RecordAfterEndLogLine(std::size_t line) {
    return "Записи после записи конца файла, строка " + std::to_string(line) + " (склеены два файла?)";
}

int ExecuteHex(const std::filesystem::path& path, MemoryImage& image, Reporter& ui, HexStop* stop) {
    return ReadHexText(ReadWholeFile(path), image, ui, ConfigRecords::Store, stop);
}

} // namespace telvir
