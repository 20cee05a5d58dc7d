/*
 * Tests the page view of memory. PageRowRange divides 4096 rows into four pages of 1024 and gives
 * an empty range, with last below first, for a bad page number. PageRowLine formats one row of
 * four words. ShowPage and PageLines produce a heading followed by the rows of ProgBuf (source 0)
 * or ChipBuf (source 1).
 */
#include "core/page_view.h"
#include "core/recording_view.h"

#include <memory>

#include <gtest/gtest.h>

namespace telvir {
namespace {

TEST(PageView, PagesSplitProgramMemoryIntoFourQuartersOf1024Rows) {
    const PageRows expected[] = {{0, 1023}, {1024, 2047}, {2048, 3071}, {3072, 4095}};
    for (int p = 0; p < PageCount; ++p) {
        EXPECT_EQ(PageRowRange(p).first, expected[p].first) << p;
        EXPECT_EQ(PageRowRange(p).last, expected[p].last) << p;
    }
    for (int bad : {-1, 4, 1000}) {
        const PageRows r = PageRowRange(bad);
        EXPECT_LT(r.last, r.first) << bad;
    }
}

TEST(PageView, RowLinesPadWithSpacesInUpperCaseHex) {
    auto img = std::make_unique<MemoryImage>();
    img->EraseFill();
    img->ProgBuf[8] = 0x12;   // word 4 = 0012h
    img->ProgBuf[9] = 0x00;
    img->ProgBuf[10] = 0xCD;  // word 5 = ABCDh
    img->ProgBuf[11] = 0xAB;
    img->ChipBuf[0x7FF8] = 0x01;
    img->ChipBuf[0x8000] = 0x55;  // never shown
    // A row starts with the byte address of its first word, which is the row times 8, in hex. Four
    // words follow in fields six wide, without leading zeros: row 1 is address 8, row 200h is
    // 1000h and row 4095 is 7FF8h.
    EXPECT_EQ(PageRowLine(*img, 0, 0), "  0:  FFFF   FFFF   FFFF   FFFF");
    EXPECT_EQ(PageRowLine(*img, 0, 1), "  8:    12   ABCD   FFFF   FFFF");
    EXPECT_EQ(PageRowLine(*img, 0, 0x200), "1000:  FFFF   FFFF   FFFF   FFFF");
    EXPECT_EQ(PageRowLine(*img, 1, 4095), "7FF8:     1      0      0      0");
}

TEST(PageView, FillsThePaneWithHeadingAndRowsOfTheChosenBuffer) {
    auto img = std::make_unique<MemoryImage>();
    img->EraseFill();
    RecordingView ui;
    ui.log("old line");
    ShowPage(ui, *img, 0, 0);
    // There are 1025 lines: one heading and 1024 rows. The pane is cleared, and redraw is
    // suspended while it fills, with no message pumping.
    ASSERT_EQ(ui.lines.size(), 1025u);
    EXPECT_EQ(ui.lines.front(), "Карта памяти программ.");
    EXPECT_EQ(ui.lines[1], "  0:  FFFF   FFFF   FFFF   FFFF");
    EXPECT_EQ(ui.lines.back(), "1FF8:  FFFF   FFFF   FFFF   FFFF");
    EXPECT_EQ(ui.gaugeMax, 1023);
    EXPECT_EQ(ui.gaugePosition, 1023);
    EXPECT_EQ(ui.redrawSuspended, 0);
    EXPECT_EQ(ui.processMessagesCalls, 0);
    EXPECT_EQ((std::vector<std::string>{"clear", "suspend", "resume"}), ui.events);

    ShowPage(ui, *img, 1, 3);
    ASSERT_EQ(ui.lines.size(), 1025u);
    EXPECT_EQ(ui.lines.front(), "Данные кристалла.");
    EXPECT_EQ(ui.lines[1].substr(0, 5), "6000:");
    EXPECT_EQ(ui.lines.back(), "7FF8:     0      0      0      0");

    const auto before = ui.allLog.size();
    // An out-of-range page logs nothing, and PageLines returns no lines for a bad page.
    ShowPage(ui, *img, 0, 4);
    EXPECT_EQ(ui.allLog.size(), before);
    EXPECT_EQ(PageLines(*img, 0, 2).size(), 1025u);
    EXPECT_TRUE(PageLines(*img, 0, -1).empty());
}

} // namespace
} // namespace telvir
