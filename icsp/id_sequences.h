#pragma once
// ID-location sequences of the parameters window ("Установить", "Wr Id", "Rd Id"), in the core so
// the windows, the automatic run and the command-line programmer share them.
#include "common/reporter.h"
#include "icsp/icsp.h"
#include "image/memory_image.h"

#include <array>
#include <cstdint>
#include <string>

namespace telvir {

// W1..W3 that "Установить" writes for a serial number: ID bytes 200002h.. become
// bits 15..8, bits 23..16, bits 7..0, 00h, FFh, FFh of serial.
std::array<std::uint16_t, 3> SerialToIdWords(std::uint32_t serial) noexcept;

// "d[0]=%x d[1]=%x d[2]=%x d[3]=%x" for the four ID words.
std::string FormatIdWords(const std::array<std::uint16_t, 4>& words);

class IdSequences {
public:
    IdSequences(Icsp& icsp, MemoryImage& image, Reporter& ui) noexcept
        : icsp_(&icsp), image_(&image), ui_(&ui) {}

    // The ID write sequence: W1, W2, W3 into 200002h..200007h as one block. Nothing is read back;
    // ID word 0 (200000h) is never written.
    void WriteIdSequence(const std::array<std::uint16_t, 3>& words);
    // "Установить": the serial number into the ID locations.
    void WriteSerial(std::uint32_t serial) { WriteIdSequence(SerialToIdWords(serial)); }
    // "Wr Id": IdWords words 1..3.
    void WrId();
    // "Rd Id": all four words into IdWords; returns the "d[0]=..." text for the window.
    std::string RdId();

private:
    Icsp* icsp_;
    MemoryImage* image_;
    Reporter* ui_;
};

} // namespace telvir
