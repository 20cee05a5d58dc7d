// LIBS: telvir_image telvir_encipher
// Decoder to HEX text: the input as a container, and the input as the plain text of one.
#include "core/recording_view.h"
#include "image/container.h"
#include "image/hex_reader.h"
#include "tools/encipher.h"

#include <cstdlib>
#include <span>
#include <string_view>

namespace {

int ReadAsHex(const std::vector<std::uint8_t>& text) {
    telvir::MemoryImage image;
    image.EraseFill();
    telvir::RecordingView ui;
    const int result = telvir::ReadHexText(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()), image, ui);
    if (image.ProgBuf[0x8000] != 0xFF) std::abort();
    return result;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::span<const std::uint8_t> input(data, size);
    telvir::Rc6w8r8b10 cipher;
    telvir::PrepareStationCipher(cipher);
    telvir::RecordingView ui;

    const auto deciphered = telvir::DecipherContainer(input, cipher, ui);
    if (deciphered.size() != size) std::abort();
    if (ui.gaugePosition != static_cast<int>(size < 1000 ? size : 1000)) std::abort();
    ReadAsHex(deciphered);

    // Enciphered by the producer's direction, the input must come back unchanged.
    const auto container = telvir::EncipherContainer(input, cipher);
    const auto back = telvir::DecipherContainer(container, cipher, ui);
    if (!std::equal(back.begin(), back.end(), input.begin(), input.end())) std::abort();
    ReadAsHex(back);
    return 0;
}
