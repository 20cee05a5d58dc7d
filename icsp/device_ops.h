#pragma once
// Whole-memory device operations. Each chip operation makes its own programming-mode entry and
// exit; results are booleans plus lines in the log pane (Reporter::log).
#include "common/reporter.h"
#include "icsp/icsp.h"
#include "image/memory_image.h"

namespace telvir {

class DeviceOps {
public:
    // A row rewritten this many times in one WriteProgMem without taking the image ends the write
    // as aborted (a word inside a row that never takes would otherwise loop for ever).
    static constexpr int MaxRowRewrites = 3;

    DeviceOps(Icsp& icsp, MemoryImage& image, Reporter& ui) noexcept
        : icsp_(&icsp), image_(&image), ui_(&ui) {}

    Icsp& icsp() noexcept { return *icsp_; }
    MemoryImage& image() noexcept { return *image_; }
    Reporter& ui() noexcept { return *ui_; }

    // Program memory from ProgBuf, compare before write by 32-word rows; true when the chip holds
    // the image. Logs "Прогр. OK" or the three abort lines.
    bool WriteProgMem();
    // Right after an erase of the whole chip (every bit set): writes the 8-byte blocks of ProgBuf
    // that are not all FFh, without reading first. Judges nothing: a full read and compare must
    // follow. Returns the number of blocks written.
    int WriteErasedProgMem();
    // Fills ChipBuf (bytes 0..7FFFh) from the chip.
    void ReadProgMem();
    // ChipBuf only, no chip access. True when every word is FFFFh.
    bool CheckBlank();
    // ChipBuf against ProgBuf, no chip access. True when equal word for word.
    bool CompareProgMem();
    // Boot block and the four code panels; ends with the short exit form.
    void EraseCode();
    // Whole chip (erase code 80h); ends with the short exit form.
    void EraseChip();
    // Fills IdWords from 200000h.
    void ReadIdWords();
    // ReadIdWords, then "Не верное подключение!" in a message box unless ID word 0 is FFFFh.
    // Returns true when the connection looks right.
    bool TestConnection();

private:
    void resetGauge();

    Icsp* icsp_;
    MemoryImage* image_;
    Reporter* ui_;
};

} // namespace telvir
