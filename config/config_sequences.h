#pragma once
// Configuration read and write (`WriteWordConfig`) on the chip. The configuration window, the
// automatic run and the command-line programmer all go through one ConfigSequences object, which
// keeps the status text of the last write for whoever shows it.
#include "common/reporter.h"
#include "icsp/icsp.h"
#include "image/memory_image.h"

#include <cstdint>
#include <string>

namespace telvir {

class ConfigSequences {
public:
    // WriteWordConfig modes.
    static constexpr std::uint8_t ModeAsIs = 0;
    static constexpr std::uint8_t ModeUnprotected = 1;
    static constexpr std::uint8_t ModeProtected = 2;

    ConfigSequences(Icsp& icsp, MemoryImage& image) noexcept : icsp_(&icsp), image_(&image) {}

    // Entry E; the fourteen bytes 300000h.. into ConfigRead, DEVID1/DEVID2 into DevIdBytes.
    void ReadConfig();
    // Writes ConfigWrite (mode 1: forced unprotected, mode 2: forced protected, other modes as it
    // stands), reads it back and compares all bits. Bytes 8 and 9 of ConfigWrite get their earlier
    // values back afterwards; byte 11 keeps what a forced mode put there. Sets StatusText() to
    // "Конфигурация OK" or "Ошибка записи конфигурации". With `messages`, window messages run
    // between the pairs and the settle waits; the caller sees to it that nothing re-enters.
    bool WriteWordConfig(std::uint8_t mode, Reporter* messages = nullptr);

    // Status of the last WriteWordConfig (empty before the first).
    const std::string& StatusText() const noexcept { return status_; }
    void clearStatus() { status_.clear(); }

private:
    Icsp* icsp_;
    MemoryImage* image_;
    std::string status_;
};

// The eight-character bit text of a byte, bit 7 first (22h -> "00100010").
std::string ByteStrToBin(std::uint8_t value);

} // namespace telvir
