// LIBS: telvir_image
// Whole-chip Intel HEX reader on arbitrary text; what it accepts, the writer writes and the
// reader reads back to the same bytes.
#include "image/chip_hex.h"
#include "image/hex_writer.h"

#include <algorithm>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace telvir;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ChipImage image;
    const ChipHexResult r = ReadChipHex(text, image);
    if (r.line == 0 && !text.empty() && r.status != ChipHexResult::Status::NoEndRecord) std::abort();
    if (r.describe().empty()) std::abort();
    if (!r.ok()) return 0;
    ChipImage back;
    if (!ReadChipHex(ChipImageToHex(image, {}), back).ok()) std::abort();
    for (Region region : {Region::Code, Region::Id, Region::Eeprom, Region::Config}) {
        if (!std::equal(image.bytes(region).begin(), image.bytes(region).end(), back.bytes(region).begin())) std::abort();
        if (region != Region::Code &&
            !std::equal(image.present(region).begin(), image.present(region).end(), back.present(region).begin()))
            std::abort();
    }
    return 0;
}
