#pragma once
// The encipher direction of the image cipher. It exists only for the image producer and the
// tests; the station itself never enciphers.
#include "image/cipher.h"

#include <cstdint>
#include <span>
#include <vector>

namespace telvir {

// The exact inverse of Rc6w8r8b10::DecipherBlock for the same RoundKeys.
Rc6w8r8b10::Block EncipherBlock(const Rc6w8r8b10& cipher, const Rc6w8r8b10::Block& plain);

// Complete 4-byte groups enciphered, a final group of 1 to 3 bytes copied unchanged.
std::vector<std::uint8_t> EncipherContainer(std::span<const std::uint8_t> plain, const Rc6w8r8b10& cipher);

} // namespace telvir
