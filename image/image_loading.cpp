/*
 * Loading entry points. Each one fills ProgBuf with FFh before running its loader, so any address
 * the source does not set reads as erased. LoadBuiltInImage also puts the result in the status
 * line. LoadImageFile chooses the loader by the file extension, lower-cased.
 */
#include "image/image_loading.h"

#include "image/builtin_image.h"
#include "image/container.h"
#include "image/hex_reader.h"

#include <algorithm>
#include <string>

namespace telvir {

int LoadBuiltInImage(MemoryImage& image, Reporter& ui) {
    return LoadBuiltInImage(image, ui, FindBuiltInBlock(kBuiltInBlockName));
}

int LoadBuiltInImage(MemoryImage& image, Reporter& ui, std::span<const std::uint8_t> block) {
    image.EraseFill();
    const int result = ExecuteResurse(image, ui, block);
    ui.setStatusLine(result == 0 ? kStatusLoaded : kStatusLoadError);
    return result;
}

int LoadImageFile(const std::filesystem::path& path, MemoryImage& image, Reporter& ui) {
    std::string ext = path.extension().string();
    // Only ASCII A–Z are lowered, which is enough to match ".HEX" or ".Crp".
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    if (ext != ".hex" && ext != ".crp") {
        ui.log("Неизвестный тип файла образа: " + path.string() + " (ожидается *.hex или *.crp)");
        return -1;
    }
    image.EraseFill();
    if (ext == ".hex") return ExecuteHex(path, image, ui);
    return ExecuteCRPtoHex(path.string(), image, ui);
}

} // namespace telvir
