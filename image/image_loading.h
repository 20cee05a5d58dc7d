#pragma once
// The image loading command and the file loaders that the windows and the command-line
// programmer share.
#include "common/reporter.h"
#include "image/memory_image.h"

#include <cstdint>
#include <filesystem>
#include <span>

namespace telvir {

inline constexpr const char* kStatusLoaded = "Загружен Файл telvir24.crp";
inline constexpr const char* kStatusLoadError = "Ошибка загрузки";

// The loading command (the main window's "Загрузить файл" button): erase fill, the built-in image,
// the result in the status line. Returns the loader's 0 / -1; IoError passes through.
int LoadBuiltInImage(MemoryImage& image, Reporter& ui);
// The same command over a given container block instead of "DATAARRAY".
int LoadBuiltInImage(MemoryImage& image, Reporter& ui, std::span<const std::uint8_t> block);

// Erase fill, then an image file chosen by its extension (case ignored): ".hex" through
// `ExecuteHex`, ".crp" through `ExecuteCRPtoHex`. Any other extension is logged and gives -1.
// The status line is left alone. IoError when the file cannot be read.
int LoadImageFile(const std::filesystem::path& path, MemoryImage& image, Reporter& ui);

} // namespace telvir
