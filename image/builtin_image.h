#pragma once
// The firmware image carried inside the program: the container made at build time from
// resources/firmware/, linked in as the block "DATAARRAY".
#include "common/reporter.h"
#include "image/memory_image.h"

#include <cstdint>
#include <span>
#include <string_view>

namespace telvir {

inline constexpr const char* kBuiltInBlockName = "DATAARRAY";
inline constexpr const char* kBuiltInTempFile = "Rmz_ver22.tmp";

// The bytes of a linked-in block by name; empty when there is no such block.
std::span<const std::uint8_t> FindBuiltInBlock(std::string_view name);

// `ExecuteResurse`: deciphers "DATAARRAY" through "Rmz_ver22.tmp" in the current folder (always
// deleted afterwards) into ProgBuf and ConfigWrite, then MaskConfigWrite. Does not erase ProgBuf.
// 0 on success, -1 on failure; throws IoError if the temporary file cannot be created.
int ExecuteResurse(MemoryImage& image, Reporter& ui);
// The same over a given block (a damaged or empty one, in tests). An empty block fails.
int ExecuteResurse(MemoryImage& image, Reporter& ui, std::span<const std::uint8_t> block);

} // namespace telvir
