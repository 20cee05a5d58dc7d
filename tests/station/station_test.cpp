// The station core against the simulated module: command sequences, the automatic run, its
// failures and stops, and the refusal of a second start.
#include "config/config_sequences.h"
#include "core/recording_view.h"
#include "core/station.h"
#include "icsp/device_ops.h"
#include "icsp/icsp.h"
#include "icsp/id_sequences.h"
#include "icsp/lines.h"
#include "image/image_loading.h"
#include "image/memory_image.h"
#include "port/port.h"
#include "sim/sim_module.h"
#include "tests/support/sim_options.h"
#include "tests/support/station_bench.h"

#include <algorithm>
#include <filesystem>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <unistd.h>

namespace telvir {
namespace {

using Events = std::vector<std::string>;


// The shared station bench with what these tests ask of the chip besides the image.
struct Bench : test::StationBench {
    using StationBench::StationBench;

    bool chipBlank() const {
        for (int w = 0; w < MemoryImage::ProgSize; ++w)
            if (sim->programWord(w) != 0xFFFF) return false;
        return true;
    }
    // Code protection as the protected configuration leaves it: CP bits of 300008h cleared.
    bool chipProtected() const { return (sim->configByte(8) & 0x0F) == 0; }
};

using test::WithFault;

bool contains(const Events& v, const std::string& s) { return std::find(v.begin(), v.end(), s) != v.end(); }

TEST(StationAuto, CompleteRunOnAGoodModuleProgramsProtectsAndRefusesASecondStart) {
    Bench b;
    b.sim->setIdWord(3, 0xBEEF);  // word 3 must come back as the module carried it
    AutoResult inner = AutoResult::Ok;
    CommandResult innerProg = CommandResult::Ok;
    bool tried = false;
    b.ui.onProcessMessages = [&] {
        // A "ПУСК" click and a manual command arriving through the message pump mid-run.
        if (tried || b.station.AutoStep() != 4) return;
        tried = true;
        inner = b.station.autoRun();
        innerProg = b.station.program();
    };

    EXPECT_EQ(b.station.autoRun(), AutoResult::Ok);

    EXPECT_TRUE(tried);
    EXPECT_EQ(inner, AutoResult::Refused);
    EXPECT_EQ(innerProg, CommandResult::Refused);
    EXPECT_TRUE(contains(b.ui.events, "release Program"));  // the refused click does not leave it down
    EXPECT_FALSE(contains(b.ui.events, "busy Program"));
    EXPECT_EQ(b.ui.lines, (Events{"Проверка чистоты.", "Контроль чистоты ОК", "Конфигурация OK", "Прогр. OK",
                                "Сравнение ОК", "NN-Ok"}));
    EXPECT_EQ(b.station.Indicator(), "OK");
    EXPECT_EQ(b.ui.indicator, "OK");
    EXPECT_EQ(b.station.AutoStep(), 12);
    EXPECT_FALSE(b.station.AutoFail());
    EXPECT_FALSE(b.station.Busy());
    EXPECT_EQ(b.ui.redrawSuspended, 0);
    // Exactly one release of "ПУСК", at the very end; the indicator blank while running.
    EXPECT_EQ(std::count(b.ui.events.begin(), b.ui.events.end(), "release AutoRun"), 1);
    EXPECT_EQ(b.ui.events.back(), "release AutoRun");
    EXPECT_EQ(b.ui.events.front(), "indicator   ");
    // Step 1 brackets the erase with the busy switch, "ПУСК" as sender, and releases the erase-all button.
    const Events step1 = {"busy AutoRun", "clear", "suspend", "resume", "release EraseAll",
                          "idle AutoRun"};
    EXPECT_TRUE(std::search(b.ui.events.begin(), b.ui.events.end(), step1.begin(), step1.end()) !=
                b.ui.events.end());
    EXPECT_FALSE(b.ui.protect);  // "Не ставить защиту" checked again at the end
    EXPECT_TRUE(contains(b.ui.events, "protect 1"));

    EXPECT_TRUE(b.chipHoldsImage());
    EXPECT_TRUE(b.chipProtected());
    EXPECT_EQ(b.sim->configByte(11) & 0xE0, 0xA0);
    EXPECT_EQ(b.sim->idWord(0), 0xFFFF);
    EXPECT_EQ(b.sim->idWord(1), 0x0000);
    EXPECT_EQ(b.sim->idWord(2), 0x1455);
    EXPECT_EQ(b.sim->idWord(3), 0xBEEF);
    EXPECT_EQ(b.sim->counters().violations, 0u);
}

// The failure table: each failing step, how the run ends and what the operator sees.
struct FailureCase {
    const char* name;
    const char* fault;       // simulator fault, or "" for a fault made between steps
    bool spoilReadBack;      // change ChipBuf after step 5 so the compare of step 6 differs
    AutoResult result;
    int lastStep;            // AutoStep when the run finished
    const char* lastLogLine;  // the step's own last line (before the line naming a failed step)
    bool protectChecked;     // "Поставить защиту" still checked at the end
    const char* failedStep;  // the line that closes a failed run, "" for none
};

TEST(StationAuto, FailureTable) {
    const FailureCase cases[] = {
        {"config unprotected", "config-stuck=1", false, AutoResult::Failed, 3, "Ошибка записи конфигурации", false,
         "X: ошибка на шаге 2 (запись конфигурации без защиты)"},
        {"programming", "stuck-bits=0:01", false, AutoResult::Failed, 4, "Прогр. прервано.", false,
         "X: ошибка на шаге 4 (программирование)"},
        {"verify", "", true, AutoResult::Failed, 6, "Кол. ошибок. = 1 ", false, "X: ошибка на шаге 6 (верификация)"},
        {"verify, weak cell", "leaky-bits=0:01", false, AutoResult::Failed, 6, "Кол. ошибок. = 1 ", false,
         "X: ошибка на шаге 6 (верификация)"},
        // The protected configuration's write logs nothing itself: only the closing line says it failed.
        {"config protected", "config-stuck=8", false, AutoResult::Failed, 9, "Сравнение ОК", true,
         "X: ошибка на шаге 8 (запись конфигурации с защитой)"},
        {"ID pattern", "id-stuck=2", false, AutoResult::Ok, 12, "Ош.зап. NN", false, ""},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Bench b(*c.fault ? WithFault(c.fault) : SimOptions{});
        if (c.spoilReadBack)
            b.station.onAutoStepDone = [&](int step) {
                if (step == 5) b.image->ChipBuf[0x100] ^= 0x01;
            };
        EXPECT_EQ(b.station.autoRun(), c.result);
        EXPECT_EQ(b.station.AutoStep(), c.lastStep);
        ASSERT_GE(b.ui.lines.size(), 2u);
        if (*c.failedStep) {
            EXPECT_EQ(b.ui.lines.back(), c.failedStep);
            EXPECT_EQ(b.ui.lines[b.ui.lines.size() - 2], c.lastLogLine);
        } else {
            EXPECT_EQ(b.ui.lines.back(), c.lastLogLine);
        }
        EXPECT_EQ(b.ui.indicator, c.result == AutoResult::Ok ? "OK" : "X");
        EXPECT_EQ(b.ui.protect, c.protectChecked);
        EXPECT_EQ(b.ui.events.back(), "release AutoRun");
        EXPECT_FALSE(b.station.Busy());
        if (c.lastStep < 8) {
            EXPECT_FALSE(b.chipProtected());
        }
    }
}

// Holding registers that are not FFh after entry reach ID word 0 through the ID write from
// 200002h: the connection check would refuse that module from then on, so the run is not OK.
TEST(StationAuto, AnIdWriteThatSpoilsWordZeroEndsTheRunX) {
    int spoiled = 0;
    for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(seed);
        SimOptions options;
        options.silicon.buffer = 1;
        options.seed = seed;
        Bench b(options);
        const AutoResult r = b.station.autoRun();
        const bool word0Kept = b.sim->idWord(0) == 0xFFFF;
        spoiled += !word0Kept;
        EXPECT_EQ(r, word0Kept ? AutoResult::Ok : AutoResult::Failed);
        const auto nn = std::find(b.ui.lines.begin(), b.ui.lines.end(), word0Kept ? "NN-Ok" : "Ош.зап. NN");
        EXPECT_NE(nn, b.ui.lines.end());
        if (!word0Kept) {
            EXPECT_EQ(b.ui.lines.back().rfind(texts::FailedAtStep + std::string("11"), 0), 0u) << b.ui.lines.back();
        }
        EXPECT_EQ(b.ui.indicator, word0Kept ? "OK" : "X");
    }
    EXPECT_GT(spoiled, 0);
}

TEST(StationAuto, ProgrammingFailureLogsTheThreeAbortLines) {
    Bench b(WithFault("stuck-bits=0:01"));
    EXPECT_EQ(b.station.autoRun(), AutoResult::Failed);
    const Events tail(b.ui.lines.end() - 4, b.ui.lines.end());
    EXPECT_EQ(tail[0], "Запись не возможна.");
    EXPECT_EQ(tail[1].rfind("Адр.:  0  Эт=", 0), 0u) << tail[1];
    EXPECT_EQ(tail[2], "Прогр. прервано.");
    EXPECT_EQ(tail[3], "X: ошибка на шаге 4 (программирование)");
}

TEST(StationAuto, StopBeforeTheLastStepEndsWithXAndNamesTheStep) {
    {
        SCOPED_TRACE("stop after step 4: programmed, not verified, not protected");
        Bench b;
        b.station.onAutoStepDone = [&](int step) {
            if (step == 4) b.ui.stop = true;
        };
        EXPECT_EQ(b.station.autoRun(), AutoResult::Stopped);
        EXPECT_EQ(b.station.AutoStep(), 4);
        EXPECT_EQ(b.ui.lines.back(), "Остановлено после шага 4: модуль не проверен и не защищён");
        EXPECT_EQ(b.ui.lines[b.ui.lines.size() - 2], "Прогр. OK");
        EXPECT_EQ(b.ui.indicator, "X");
        EXPECT_TRUE(b.chipHoldsImage());
        EXPECT_FALSE(b.chipProtected());
        EXPECT_FALSE(contains(b.ui.events, "protect 1"));
    }
    {
        SCOPED_TRACE("\"СТОП\" pressed while step 1 runs takes effect between its erase and its blank check");
        Bench b;
        b.sim->setProgramWord(0x40, 0x1234);
        b.ui.onProcessMessages = [&] { b.ui.stop = true; };
        EXPECT_EQ(b.station.autoRun(), AutoResult::Stopped);
        EXPECT_EQ(b.station.AutoStep(), 1);
        EXPECT_EQ(b.ui.lines, (Events{"Остановлено после шага 1: модуль не проверен и не защищён"}));
        EXPECT_EQ(b.ui.indicator, "X");
        EXPECT_TRUE(b.chipBlank());
        EXPECT_FALSE(b.station.Busy());
        EXPECT_FALSE(contains(b.ui.events, "suspend"));  // no blank check was read
    }
    {
        SCOPED_TRACE("a stop after the last step leaves the finished run OK");
        Bench b;
        b.station.onAutoStepDone = [&](int step) {
            if (step == Station::AutoStepCount) b.ui.stop = true;
        };
        EXPECT_EQ(b.station.autoRun(), AutoResult::Ok);
        EXPECT_EQ(b.station.AutoStep(), Station::AutoStepCount);
        EXPECT_EQ(b.ui.indicator, "OK");
        EXPECT_EQ(b.ui.lines.back(), "NN-Ok");
    }
    {
        SCOPED_TRACE("stop after a failed step 2 still ends with X");
        Bench b(WithFault("config-stuck=1"));
        b.station.onAutoStepDone = [&](int step) {
            if (step == 2) b.ui.stop = true;
        };
        EXPECT_EQ(b.station.autoRun(), AutoResult::Failed);
        EXPECT_EQ(b.station.AutoStep(), 2);
        EXPECT_EQ(b.ui.indicator, "X");
    }
}

TEST(StationAuto, WrongConnectionShowsTheMessageAndTouchesNothing) {
    for (const char* fault : {"id0=0000", "no-adapter", "no-chip=low"}) {
        SCOPED_TRACE(fault);
        Bench b(WithFault(fault));
        b.sim->setProgramWord(0x80, 0x1234);
        b.ui.log("earlier line");
        b.ui.indicator = "X";

        EXPECT_EQ(b.station.autoRun(), AutoResult::WrongConnection);

        ASSERT_EQ(b.ui.messageBoxes.size(), 1u);
        EXPECT_EQ(b.ui.messageBoxes[0].text, "Не верное подключение!");
        EXPECT_EQ(b.ui.lines, (Events{"earlier line", texts::NotStartedWrongConnection}));
        EXPECT_EQ(b.station.LastRefusal(), StartRefusal::WrongConnection);
        // The last module's result is cleared before the check, so it cannot be read for this one.
        EXPECT_EQ(b.ui.events, (Events{"indicator   ", "release AutoRun"}));  // no busy
        EXPECT_EQ(b.ui.indicator, "  ");
        EXPECT_EQ(b.sim->programWord(0x80), 0x1234);
        EXPECT_FALSE(b.station.Busy());
    }
}

// Manual commands: the exact order of busy switch, log clearing, redraw and release partner.
TEST(StationManual, CommandSequences) {
    Bench b;
    struct Case {
        const char* name;
        std::function<CommandResult()> run;
        Events events;
    };
    // Each command first clears the indicator: only the automatic run's result is shown there.
    const Case cases[] = {
        {"program", [&] { return b.station.program(); },
         {"indicator   ", "clear", "busy Program", "idle Program", "release Program"}},
        {"blank check", [&] { return b.station.blankCheck(); },
         {"indicator   ", "busy BlankCheck", "clear", "suspend", "resume", "idle BlankCheck", "release BlankCheck"}},
        {"verify", [&] { return b.station.verify(); },
         {"indicator   ", "busy Verify", "clear", "suspend", "idle Verify", "resume", "release Verify"}},
        {"erase program memory", [&] { return b.station.eraseProgramMemory(); },
         {"indicator   ", "busy EraseProgramMemory", "clear", "suspend", "resume", "idle EraseProgramMemory", "release EraseProgramMemory"}},
        {"erase all", [&] { return b.station.eraseAll(); },
         {"indicator   ", "busy EraseAll", "clear", "suspend", "resume", "release EraseAll", "idle EraseAll"}},
        {"read chip", [&] { return b.station.readChip(); },
         {"indicator   ", "busy ReadChip", "idle ReadChip", "page 0", "clear", "suspend", "resume", "release ReadChip"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        b.ui.events.clear();
        c.run();
        EXPECT_EQ(b.ui.events, c.events);
        EXPECT_EQ(b.ui.redrawSuspended, 0);
        EXPECT_FALSE(b.station.Busy());
    }
}

TEST(StationManual, ASecondClickOnTheRunningButtonIsRefusedAndKeepsItDown) {
    Bench b;
    int refused = 0;
    b.ui.onProcessMessages = [&] {
        if (b.station.program() == CommandResult::Refused) ++refused;
    };
    EXPECT_EQ(b.station.program(), CommandResult::Ok);
    EXPECT_GT(refused, 0);
    EXPECT_EQ(b.ui.events, (Events{"indicator   ", "clear", "busy Program", "idle Program", "release Program"}));
    EXPECT_EQ(b.ui.lines, (Events{"Прогр. OK"}));
}

TEST(StationManual, ResultsAndLogLines) {
    Bench b;
    // Programming an erased chip, then verify and the blank check of a programmed chip.
    EXPECT_EQ(b.station.program(), CommandResult::Ok);
    EXPECT_EQ(b.ui.lines, (Events{"Прогр. OK"}));
    EXPECT_EQ(b.station.verify(), CommandResult::Ok);
    EXPECT_EQ(b.ui.lines, (Events{"Сравнение ОК"}));
    EXPECT_EQ(b.station.blankCheck(), CommandResult::Failed);
    EXPECT_EQ(b.ui.lines.front(), "Проверка чистоты.");
    EXPECT_EQ(b.ui.lines.back().rfind("Кол. ошибок. = ", 0), 0u);

    // The blank check and verify always read the chip afresh, never an earlier ChipBuf.
    b.image->ChipBuf.fill(0xFF);
    EXPECT_EQ(b.station.verify(), CommandResult::Ok);

    // "Стирание програмной памяти" on a programmed chip reports only through the blank check.
    EXPECT_EQ(b.station.eraseProgramMemory(), CommandResult::Ok);
    EXPECT_EQ(b.ui.lines, (Events{"Проверка чистоты.", "Контроль чистоты ОК"}));
    EXPECT_TRUE(b.chipBlank());

    // "Чтение прогр. памяти" ends with page 1 of the chip data, and the source stays the chip.
    b.sim->setProgramWord(0, 0x0012);
    EXPECT_EQ(b.station.readChip(), CommandResult::Ok);
    EXPECT_EQ(b.image->PageSource, 1);
    ASSERT_EQ(b.ui.lines.size(), 1025u);
    EXPECT_EQ(b.ui.lines[0], "Данные кристалла.");
    EXPECT_EQ(b.ui.lines[1], "  0:    12   FFFF   FFFF   FFFF");
    EXPECT_EQ(b.station.showPage(3), CommandResult::Ok);
    EXPECT_EQ(b.ui.lines[0], "Данные кристалла.");
    EXPECT_EQ(b.ui.lines.back().substr(0, 5), "7FF8:");
    EXPECT_EQ(b.station.showPage(4), CommandResult::Failed);
}

TEST(StationManual, EraseAllUnprotectsAProtectedChip) {
    Bench b(WithFault("protected"));
    b.sim->setProgramWord(0x10, 0x0000);
    ASSERT_TRUE(b.chipProtected());
    EXPECT_EQ(b.station.eraseAll(), CommandResult::Ok);
    EXPECT_EQ(b.ui.lines, (Events{"Проверка чистоты.", "Контроль чистоты ОК"}));
    EXPECT_FALSE(b.chipProtected());
    EXPECT_TRUE(b.chipBlank());
}

TEST(StationManual, ProtectionStartAndRdId) {
    {
        SCOPED_TRACE("\"Старт\" with \"Не ставить защиту\" does nothing at all");
        Bench b;
        const auto ticks = b.lines.tickCount();
        EXPECT_EQ(b.station.writeProtection(), CommandResult::Ok);
        EXPECT_EQ(b.lines.tickCount(), ticks);
        EXPECT_TRUE(b.ui.events.empty());
        EXPECT_TRUE(b.ui.lines.empty());
    }
    struct Case {
        const char* fault;
        CommandResult result;
        const char* indicator;
        const char* line;
    };
    // The indicator is the automatic run's alone: this command clears it, and its result is
    // in the log.
    for (const Case& c : {Case{"", CommandResult::Ok, "  ", "Конфигурация OK"},
                          Case{"config-stuck=8", CommandResult::Failed, "  ", "Ошибка записи конфигурации"}}) {
        SCOPED_TRACE(c.fault);
        Bench b(*c.fault ? WithFault(c.fault) : SimOptions{});
        b.ui.protect = true;
        b.ui.indicator = "OK";
        EXPECT_EQ(b.station.writeProtection(), c.result);
        EXPECT_EQ(b.ui.indicator, c.indicator);
        EXPECT_EQ(b.ui.lines, (Events{c.line}));
        EXPECT_EQ(c.result == CommandResult::Ok, b.chipProtected());
        EXPECT_FALSE(contains(b.ui.events, "busy WriteProtection"));
    }
    {
        SCOPED_TRACE("\"RD ID\" changes IdWords only");
        Bench b;
        b.sim->setIdWord(2, 0x4321);
        b.ui.log("kept");
        EXPECT_EQ(b.station.readIds(), CommandResult::Ok);
        EXPECT_EQ(b.image->IdWords[2], 0x4321);
        EXPECT_EQ(b.ui.lines, (Events{"kept"}));
        EXPECT_EQ(b.ui.events, (Events{"indicator   "}));  // a chip command: no earlier result on show
    }
}

// Every long loop lets window messages run often enough for a repaint and a "СТОП" press. Measured
// in the adapter's own time unit (ticks): on the real adapter a tick takes about 10 µs, so 10000
// ticks are a tenth of a second.
TEST(StationPumping, NoLongStretchWithoutLettingMessagesRun) {
    constexpr std::uint64_t MaxTicksBetweenPumps = 10000;
    Bench b;
    std::uint64_t last = 0;
    std::uint64_t widest = 0;
    auto measureFrom = [&] {
        last = b.sim->counters().ticks;
        widest = 0;
    };
    b.ui.onProcessMessages = [&] {
        const std::uint64_t now = b.sim->counters().ticks;
        widest = std::max(widest, now - last);
        last = now;
    };
    struct Case {
        const char* name;
        std::function<void()> run;
    };
    const Case cases[] = {
        // From step 1 on: the connection check before it (its programming-mode entry alone waits
        // 12504 ticks) runs before there is anything to stop.
        {"automatic run", [&] {
             std::uint64_t checkEnd = 0;
             auto pump = b.ui.onProcessMessages;
             b.ui.onProcessMessages = [&] {
                 if (checkEnd == 0) {
                     checkEnd = b.sim->counters().ticks;
                     last = checkEnd;
                 }
                 pump();
             };
             EXPECT_EQ(b.station.autoRun(), AutoResult::Ok);
             b.ui.onProcessMessages = pump;
         }},
        {"program an erased chip", [&] { b.ops.EraseChip(); measureFrom(); b.station.program(); }},
        {"program a programmed chip", [&] { b.station.program(); }},
        {"verify", [&] { b.station.verify(); }},
        {"blank check", [&] { b.station.blankCheck(); }},
        {"erase", [&] { b.station.eraseProgramMemory(); }},
        {"erase all", [&] { b.station.eraseAll(); }},
        {"read", [&] { b.station.readChip(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        measureFrom();
        c.run();
        widest = std::max(widest, b.sim->counters().ticks - last);  // the stretch after the last pump
        EXPECT_LE(widest, MaxTicksBetweenPumps);
        std::printf("%-28s widest stretch without messages: %llu ticks\n", c.name,
                    static_cast<unsigned long long>(widest));
    }
}

} // namespace
} // namespace telvir
