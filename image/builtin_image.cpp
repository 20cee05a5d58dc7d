#include "image/builtin_image.h"

#include "image/container.h"
#include "image/hex_reader.h"

#include <cstddef>

namespace telvir {

// Defined in the source file generated at build time by the image producer.
namespace builtin {
extern const std::uint8_t kDataArray[];
extern const std::size_t kDataArraySize;
} // namespace builtin

std::span<const std::uint8_t> FindBuiltInBlock(std::string_view name) {
    if (name != kBuiltInBlockName) return {};
    return {builtin::kDataArray, builtin::kDataArraySize};
}

int ExecuteResurse(MemoryImage& image, Reporter& ui) {
    return ExecuteResurse(image, ui, FindBuiltInBlock(kBuiltInBlockName));
}

int ExecuteResurse(MemoryImage& image, Reporter& ui, std::span<const std::uint8_t> block) {
    if (block.empty()) {
        // Never met in a correct build: an empty text would otherwise "load" successfully.
        ui.log("Встроенный образ DATAARRAY отсутствует");
        return -1;
    }
    return DecodeContainerAsHex(block, kBuiltInTempFile, image, ui, ConfigRecords::Store);
}

} // namespace telvir
