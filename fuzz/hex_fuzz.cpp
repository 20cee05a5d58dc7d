// LIBS: telvir_image
// Intel HEX reader on arbitrary text, with and without storing configuration records.
#include "core/recording_view.h"
#include "image/hex_reader.h"

#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    for (auto mode : {telvir::ConfigRecords::Store, telvir::ConfigRecords::Skip}) {
        telvir::MemoryImage image;
        image.EraseFill();
        telvir::RecordingView ui;
        const int result = telvir::ReadHexText(text, image, ui, mode);
        if (result != 0 && result != -1) std::abort();
        if (image.ProgBuf[0x8000] != 0xFF) std::abort(); // nothing lands past program memory
        if (result == 0) {
            if (!ui.lines.empty()) std::abort();
            for (int k = 0; k < telvir::MemoryImage::ConfigCount; ++k)
                if (image.ConfigWrite[k] & ~telvir::MemoryImage::ConfigMasks[k]) std::abort();
        } else if (ui.lines.empty() || ui.lines.size() > 2 || ui.lines[0] != telvir::kHexFormatError) {
            std::abort();  // the format error, and for joined files one line naming the record
        }
    }
    return 0;
}
