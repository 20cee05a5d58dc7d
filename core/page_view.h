#pragma once
// Memory page view: one quarter of program memory as hexadecimal words, for the log pane.
#include "core/station_view.h"
#include "image/memory_image.h"

#include <string>
#include <vector>

namespace telvir {

namespace texts {
inline constexpr const char* PageHeadingProg = "Карта памяти программ.";
inline constexpr const char* PageHeadingChip = "Данные кристалла.";
inline constexpr const char* PageRowFormat = "%03x:  %04x   %04x   %04x   %04x";
} // namespace texts

inline constexpr int PageCount = 4;

// First and last row (four words each) of page 0..3.
struct PageRows {
    int first = 0;
    int last = -1;
};
// An index outside 0..3 gives an empty range (last < first).
PageRows PageRowRange(int page) noexcept;

// Heading for `PageSource`: 0 the image (ProgBuf), anything else the chip data (ChipBuf).
const char* PageHeading(int source) noexcept;

// Row r of the chosen buffer: address 8r and its four words.
std::string PageRowLine(const MemoryImage& image, int source, int row);

// Heading plus every row line of a page (1025 lines); empty for a page outside 0..3.
std::vector<std::string> PageLines(const MemoryImage& image, int source, int page);

// Clears the log pane and lists the page in it with redraw suspended, moving the
// gauge over the page's rows. A page outside 0..3 leaves the pane untouched.
void ShowPage(StationView& ui, const MemoryImage& image, int source, int page);

} // namespace telvir
