// LIBS: telvir_image
// Decoder to raw image on arbitrary containers, up to and past the size of program memory.
#include "core/recording_view.h"
#include "image/container.h"

#include <cstdlib>
#include <span>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    telvir::MemoryImage image;
    image.EraseFill();
    image.ConfigWrite.fill(0xA5);
    telvir::RecordingView ui;
    telvir::DecipherIntoProgBuf(std::span<const std::uint8_t>(data, size), image, ui);
    if (image.ProgBuf[0x8000] != 0xFF) std::abort();
    for (auto b : image.ConfigWrite)
        if (b != 0xA5) std::abort();
    const std::size_t groups = (size + 3) / 4;
    if (ui.gaugePosition != static_cast<int>(groups < 332 ? groups : 332)) std::abort();
    // The tail of 1 to 3 bytes is copied in clear.
    const std::size_t tail = size % 4, start = size - tail;
    for (std::size_t k = start; k < size && k < 0x8000; ++k)
        if (image.ProgBuf[k] != data[k]) std::abort();
    return 0;
}
