// telvir-prog diagnose row-erase on the simulated module: the first-day check that tells the two
// readings of the row erase apart. The short form (the station's old one) erases under
// self-timed silicon and leaves the row partly programmed, and says so, under clock-high; the
// held form every command sends erases under both. No other command's ticks change.
#include "tests/support/prog_run.h"

#include <gtest/gtest.h>

#include <string>

namespace telvir {
namespace {

class DiagnoseRowErase : public test::ProgFolderTest {
protected:
    DiagnoseRowErase() : ProgFolderTest("telvir-prog-diagnose") {}
};

TEST_F(DiagnoseRowErase, TheShortFormTellsTheTwoReadingsApartAndTheHeldFormErasesUnderBoth) {
    struct Case {
        const char* reading;
        const char* clock;
        int code;
        const char* verdict;
    };
    const Case cases[] = {
        {"row-erase=self-timed", "short", 0, "erased"},
        {"row-erase=clock-high", "short", 1, "partly programmed"},
        {"row-erase=self-timed", "held", 0, "erased"},
        {"row-erase=clock-high", "held", 0, "erased"},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.reading) + ", --clock " + c.clock);
        const std::string state = "module" + std::to_string(++n) + ".txt";
        ASSERT_EQ(run("--simulate -q --sim-state " + state + " program").code, 0);
        // 0012h is inside row 0000h-003Fh, which the built-in image programs.
        const auto r = run(std::string("--simulate --json --sim-silicon ") + c.reading + " --sim-state " + state +
                           " diagnose row-erase 12 --clock " + c.clock);
        ASSERT_EQ(r.code, c.code) << r.out;
        const auto j = r.json();
        EXPECT_EQ(j["data"]["row"], "0000");
        EXPECT_EQ(j["data"]["verdict"], c.verdict);
        EXPECT_NE(j["data"]["before"][0], "FFFF");
        const int blank = j["data"]["blankWordsAfter"];
        if (c.code == 0) {
            EXPECT_EQ(blank, 32);
            for (const auto& w : j["data"]["after"]) EXPECT_EQ(w, "FFFF");
        } else {
            EXPECT_LT(blank, 32);
            EXPECT_EQ(j["result"], "NOT ERASED");
        }
        // Only that row: the word after it still holds the image.
        const std::string text = file(state);
        EXPECT_NE(text.find("\nprog 0040 "), std::string::npos) << text;
    }
}

TEST_F(DiagnoseRowErase, ABlankRowIsNotJudgedAndBadArgumentsAreUsageErrors) {
    const auto blank = run("--simulate --json --sim-state blank.txt diagnose row-erase 7FC0 --clock short");
    EXPECT_EQ(blank.code, 1) << blank.out;
    EXPECT_EQ(blank.json()["data"]["verdict"], "blank before");
    EXPECT_EQ(blank.json()["result"], "NOT JUDGED");
    EXPECT_EQ(run("--simulate -q --sim-state bad.txt diagnose row-erase 8000 --clock short").code, 4);
    EXPECT_EQ(run("--simulate -q --sim-state bad.txt diagnose row-erase 0 --clock long").code, 4);
    EXPECT_EQ(run("--simulate -q --sim-state bad.txt diagnose row-erase 0").code, 4);
}

} // namespace
} // namespace telvir
