/*
 * Turns program memory, taken from the image or from the chip data, into text lines of four
 * hexadecimal words each, one quarter of memory per page. A page can be returned as a list of
 * lines or written straight into the station's log pane while a gauge moves.
 */
#include "core/page_view.h"

#include "common/text_format.h"

namespace telvir {

PageRows PageRowRange(int page) noexcept {
    // The third page's bounds come from N div 6 + 341; with N = 16384 all four pages are 1024 rows.
    constexpr int n = MemoryImage::ProgSize;
    switch (page) {
    case 0: return {0, n / 16 - 1};
    case 1: return {n / 16, n / 8 - 1};
    // Page 2 runs from 2048 to 2730 + 341 = 3071 and page 3 from 3072 to 4095, so the four pages
    // cover rows 0..4095 with no gap.
    case 2: return {n / 8, n / 6 + 341};
    case 3: return {n / 6 + 342, n / 4 - 1};
    default: return {};
    }
}

const char* PageHeading(int source) noexcept {
    return source == 0 ? texts::PageHeadingProg : texts::PageHeadingChip;
}

std::string PageRowLine(const MemoryImage& image, int source, int row) {
    // Row r holds words 4r..4r+3 and starts at byte address 8r. Row 5, for example, prints address
    // "028" followed by words 20 to 23.
    const int w = 4 * row;
    auto word = [&](int i) { return source == 0 ? image.ProgWord(w + i) : image.ChipWord(w + i); };
    return FormatText(texts::PageRowFormat, 8 * row, word(0), word(1), word(2), word(3));
}

std::vector<std::string> PageLines(const MemoryImage& image, int source, int page) {
    std::vector<std::string> lines;
    const PageRows rows = PageRowRange(page);
    if (rows.last < rows.first) return lines;
    lines.reserve(static_cast<std::size_t>(rows.last - rows.first + 2));
    lines.emplace_back(PageHeading(source));
    for (int r = rows.first; r <= rows.last; ++r) lines.push_back(PageRowLine(image, source, r));
    return lines;
}

void ShowPage(StationView& ui, const MemoryImage& image, int source, int page) {
    const PageRows rows = PageRowRange(page);
    if (rows.last < rows.first) return;
    ui.clearLog();
    ui.suspendLogRedraw();
    ui.log(PageHeading(source));
    // The gauge runs from 0 to last - first, which is 1023 on every page, and reaches its end on
    // the last row. Log redraw is suspended around the whole loop and resumed once.
    ui.setProgressMax(rows.last - rows.first);
    ui.setProgress(0);
    for (int r = rows.first; r <= rows.last; ++r) {
        ui.log(PageRowLine(image, source, r));
        ui.setProgress(r - rows.first);
    }
    ui.resumeLogRedraw();
}

} // namespace telvir
