/*
 * Turns a command's plan of unavoidable reads, writes and chip holds into a lower-bound time. Port
 * accesses are multiplied by the measured access time, and each hold adds the chip's minimum.
 * NonBlankBlocks counts what an image needs written, and the plan builders feed LimitFor.
 */
#include "icsp/update_limit.h"

#include "icsp/icsp.h"

namespace telvir {

UpdateLimit LimitFor(const UpdatePlan& plan, double portAccessUs) noexcept {
    UpdateLimit l;
    l.portAccessUs = portAccessUs;
    // A full read is 32768 bytes × 50 accesses = 1638400 accesses, which takes 1.64 s at 1 us per
    // access.
    l.portAccesses = plan.bytesRead * limit::ReadByteAccesses + plan.wordsWritten * limit::WriteWordAccesses;
    l.accessSeconds = static_cast<double>(l.portAccesses) * portAccessUs / 1e6;
    const double holdUs = static_cast<double>(plan.programCycles) * limit::ProgramHoldUs +
                          static_cast<double>(plan.codeErases) * limit::CodeEraseUs +
                          static_cast<double>(plan.rowErases) * limit::RowEraseUs +
                          static_cast<double>(plan.eepromBytes) * limit::EepromWriteUs;
    l.holdSeconds = holdUs / 1e6;
    l.seconds = l.accessSeconds + l.holdSeconds;
    return l;
}

std::uint64_t NonBlankBlocks(const MemoryImage& image) noexcept {
    std::uint64_t blocks = 0;
    for (int w = 0; w < MemoryImage::ProgSize; w += icsp::BlockWords) {
        // A block counts as soon as one of its words is not FFFFh; the break avoids counting it
        // twice.
        for (int i = 0; i < icsp::BlockWords; ++i) {
            if (image.ProgWord(w + i) != 0xFFFF) {
                ++blocks;
                break;
            }
        }
    }
    return blocks;
}

namespace {
// Two bytes per program word.
constexpr std::uint64_t ProgramBytes = 2u * MemoryImage::ProgSize;
constexpr std::uint64_t ConfigBytes = MemoryImage::ConfigCount;
constexpr std::uint64_t IdPatternWords = 3;
} // namespace

UpdatePlan AutoRunPlan(const MemoryImage& image) noexcept {
    const std::uint64_t blocks = NonBlankBlocks(image);
    UpdatePlan p;
    p.codeErases = 1;
    p.bytesRead = ProgramBytes;
    // With 14 configuration bytes and 10 non-blank blocks, this gives 10 × BlockWords + 28 + 3
    // words and 10 + 28 + 1 = 39 cycles. The last cycle programs the three ID words together.
    p.wordsWritten = blocks * icsp::BlockWords + 2 * ConfigBytes + IdPatternWords;
    p.programCycles = blocks + 2 * ConfigBytes + 1;
    return p;
}

UpdatePlan FullReadPlan() noexcept {
    UpdatePlan p;
    p.bytesRead = ProgramBytes;
    return p;
}

UpdatePlan ProgramPlan(std::uint64_t rowsRewritten) noexcept {
    // Each rewritten row costs one row erase, all its words, and one program cycle per block, on
    // top of the full read.
    constexpr std::uint64_t blocksPerRow = icsp::RowWords / icsp::BlockWords;
    UpdatePlan p = FullReadPlan();
    p.rowErases = rowsRewritten;
    p.wordsWritten = rowsRewritten * icsp::RowWords;
    p.programCycles = rowsRewritten * blocksPerRow;
    return p;
}

} // namespace telvir
