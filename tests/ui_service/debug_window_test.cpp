/*
 * Drives a DebugWindow built over the rig's icsp and hooks and checks its captions, its line
 * toggles against the simulated port registers, and the loops started by the read, load and test
 * buttons. Those loops run inside the click call until they are stopped, so each test arranges the
 * stop before clicking: pressAfterWrites queues a click from the port-write tap, and other tests
 * use single-shot timers or a repeating QTimer. When a loop ends, the tests read the sim's control
 * and data registers to check the resting line state, and count reads in the sim's transaction
 * log.
 */
#include "ui/debug_window.h"
#include "tests/support/sim_rig.h"
#include "ui_debug_window.h"

#include <QLabel>
#include <QPushButton>
#include <QRegularExpression>
#include <QTimer>
#include <QtTest>

using namespace telvir;
using telvir::test::SimRig;

namespace {

struct DebugRig : SimRig {
    // form is declared after the SimRig base, so icsp and hooks already exist when the window is
    // constructed.
    DebugRig() : form(icsp, hooks) {}
    // Presses a button from the message pump once `writes` more port writes have been made.
    void pressAfterWrites(long writes, QAbstractButton* button) {
        // at is an absolute count: the writes so far plus the requested number. The equality test
        // queues one click, only when that exact write is made.
        const long at = tap.writes + writes;
        tap.onOut = [this, at, button] {
            // The queued connection defers the click to the message pump, so it runs after the
            // port write returns instead of inside it. This replaces any earlier onOut.
            if (tap.writes == at) QMetaObject::invokeMethod(button, &QAbstractButton::click, Qt::QueuedConnection);
        };
    }
    // Counts read transactions in the sim's log. The Read a0 test uses it to know how far its loop
    // has got.
    std::size_t reads() const {
        std::size_t n = 0;
        for (const auto& t : sim.transactions()) n += t.isRead ? 1 : 0;
        return n;
    }
    DebugWindow form;
};

// The data-register bit that SetStrobe and the strobe button change.
constexpr std::uint8_t StrobeBit = 0x02;

} // namespace

class DebugWindowTest : public QObject {
    Q_OBJECT

private slots:
    void captions();
    void lineTogglesSurviveReopening();
    void strobeToggleClearsThenSetsItsBit();
    void echoReadIntoLabel();
    void readDataStopsAfterTheCurrentByte();
    void readA0EndsWhenTheWindowCloses();
    void loadDataMakesNoPortAccess();
    void progA0WritesTheChipWordIntoTheMainLog();
};

void DebugWindowTest::captions() {
    DebugRig rig;
    QCOMPARE(rig.form.windowTitle(), QStringLiteral("Отладка  оборудования."));
    QCOMPARE(rig.form.ui()->warningLabel->text(), QStringLiteral("Отладку производить только с изъятым кристаллом !!!"));
    QCOMPARE(rig.form.ui()->programTestButton->text(), QStringLiteral("Prog a0 d55"));
    QCOMPARE(rig.form.ui()->readTestButton->text(), QStringLiteral("Read a0"));
    QCOMPARE(rig.form.ui()->finishButton->text(), QStringLiteral("Завершить"));
    // No stop request exists before any loop has run.
    QVERIFY(!rig.form.stopRequested());
}

void DebugWindowTest::lineTogglesSurviveReopening() {
    DebugRig rig;
    rig.form.show();
    rig.form.ui()->rb6Button->click();  // "RB6"
    // RB6 toggles control-register bit 0: 0x01 after the first click, back to 0x00 after the
    // second.
    QCOMPARE(rig.sim.controlRegister(), std::uint8_t{0x01});
    rig.form.ui()->rb6Button->click();
    QCOMPARE(rig.sim.controlRegister(), std::uint8_t{0x00});

    rig.form.ui()->mclrButton->click();  // "MCLR"
    rig.form.ui()->rb7Button->click();  // "RB7"
    QVERIFY(rig.sim.lines().vpp);
    QCOMPARE(rig.sim.dataRegister() & 0x01, 0x01);
    rig.form.close();
    rig.form.show();
    // The MCLR state and the button's checked state survive close and show. The next clicks then
    // turn vpp and data bit 0 off.
    QVERIFY(rig.form.mclrState());
    QVERIFY(rig.form.ui()->mclrButton->isChecked());
    // The next click flips the kept state, not a fresh one.
    rig.form.ui()->mclrButton->click();
    QVERIFY(!rig.sim.lines().vpp);
    rig.form.ui()->rb7Button->click();
    QCOMPARE(rig.sim.dataRegister() & 0x01, 0x00);
}

void DebugWindowTest::strobeToggleClearsThenSetsItsBit() {
    DebugRig rig;
    rig.lines.SetStrobe(0);
    // With SetStrobe(0) the data register has StrobeBit set. The first click clears it and the
    // second sets it again.
    QCOMPARE(rig.sim.dataRegister() & StrobeBit, StrobeBit);
    rig.form.ui()->strobeButton->click();  // "WR_Zad"
    QCOMPARE(rig.sim.dataRegister() & StrobeBit, 0);
    rig.form.ui()->strobeButton->click();
    QCOMPARE(rig.sim.dataRegister() & StrobeBit, StrobeBit);
}

void DebugWindowTest::echoReadIntoLabel() {
    DebugRig rig;
    QCOMPARE(rig.form.ui()->echoLabel->text(), QStringLiteral("Длительность RB6 10мкс."));
    rig.lines.SetStrobe(0);  // the strobe up brings the echo after the delay element's 10 us
    // Ten accesses give the 10 us the echo needs, so the reads below see the settled level.
    for (int i = 0; i < 10; ++i) rig.lines.GetEcho();  // ten 1 us port accesses
    rig.form.ui()->readEchoButton->click();
    QCOMPARE(rig.form.ui()->echoLabel->text(), QStringLiteral("10=0 "));
    rig.lines.SetStrobe(1);
    rig.form.ui()->readEchoButton->click();
    // The label gives the delay and then the level read: 0 with the strobe at 0, 1 with the strobe
    // at 1.
    QCOMPARE(rig.form.ui()->echoLabel->text(), QStringLiteral("10=1 "));
}

void DebugWindowTest::readDataStopsAfterTheCurrentByte() {
    DebugRig rig;
    rig.form.show();
    // "Завершить" comes in the middle of the third table read.
    long perRead = 0;
    long clocksPerRead = 0;
    {
        const long before = rig.tap.writes;
        const long clocks = rig.tap.clockRises;
        rig.icsp.SendCommand(icsp::CmdTableReadInc);
        rig.icsp.ReadData8();
        perRead = rig.tap.writes - before;
        clocksPerRead = rig.tap.clockRises - clocks;
    }
    // 2.5 reads' worth of writes past this point lands the finish click inside the third read. For
    // example, 20 writes per read puts the click at write 50.
    rig.pressAfterWrites(2 * perRead + perRead / 2, rig.form.ui()->finishButton);
    const long clocksBefore = rig.tap.clockRises;
    rig.form.ui()->readDataButton->click();
    // Three whole reads, none cut short and no fourth.
    QCOMPARE(rig.tap.clockRises - clocksBefore, 3 * clocksPerRead);
    QVERIFY(rig.form.stopRequested());
    QVERIFY(rig.form.ui()->finishButton->isChecked());
    // Afterwards the clock is low and data is driven (SetClock(0), SetData(1)).
    QCOMPARE(rig.sim.controlRegister(), std::uint8_t{0x00});
    QCOMPARE(rig.sim.dataRegister() & 0x01, 0x01);
    QVERIFY(!rig.sim.lines().programming);
}

void DebugWindowTest::readA0EndsWhenTheWindowCloses() {
    DebugRig rig;
    rig.sim.setLogging(true);
    rig.form.show();
    // The single-shot only fires once the click's loop is pumping events, so the hook is installed
    // after the loop has begun.
    QTimer::singleShot(0, [&] {
        // Let a few reads happen first.
        rig.tap.onOut = [&] {
            if (rig.reads() == 5) {
                rig.tap.onOut = nullptr;
                // The hook is removed before close is queued, so no second close is scheduled. The
                // loop must end before a sixth read.
                QTimer::singleShot(0, &rig.form, &QWidget::close);
            }
        };
    });
    rig.form.ui()->readTestButton->click();  // "Read a0"
    QCOMPARE(rig.reads(), std::size_t{5});
    QVERIFY(rig.form.isHidden());
    // Short exit: clock low, data register 0Dh.
    QCOMPARE(rig.sim.controlRegister(), std::uint8_t{0x00});
    QCOMPARE(rig.sim.dataRegister(), std::uint8_t{0x0D});
    for (const auto& t : rig.sim.transactions()) {
        if (t.isRead) QCOMPARE(t.command, std::uint8_t{9});
    }
    // The transaction five from the end of the log must be at address 0.
    QCOMPARE(rig.sim.transactions().at(rig.sim.transactions().size() - 5).address, std::uint32_t{0});
    QCOMPARE(rig.sim.counters().violations, std::uint64_t{0});
}

void DebugWindowTest::loadDataMakesNoPortAccess() {
    DebugRig rig;
    rig.form.show();
    // Counters are reset after show, so only the loop's own accesses are counted.
    rig.sim.resetCounters();
    int spins = 0;
    QTimer ticker;
    // The timer ticks every 1 ms and clicks finish on the third tick. spins equal to 3 afterwards
    // shows the loop returned right after that click.
    connect(&ticker, &QTimer::timeout, [&] {
        if (++spins == 3) rig.form.ui()->finishButton->click();
    });
    ticker.start(1);
    rig.form.ui()->loadDataButton->click();
    QCOMPARE(spins, 3);
    QCOMPARE(rig.sim.counters().portWrites, std::uint64_t{0});
    QCOMPARE(rig.sim.counters().portReads, std::uint64_t{0});
}

void DebugWindowTest::progA0WritesTheChipWordIntoTheMainLog() {
    DebugRig rig;
    rig.form.show();
    rig.form.ui()->programTestButton->click();  // "Prog a0 d55"
    QCOMPARE(rig.hooks.lines.size(), std::size_t{1});
    const QString line = QString::fromStdString(rig.hooks.lines.front());
    // Exactly one main-log line: a fixed prefix followed by four characters, each a hex digit or a
    // space.
    QVERIFY2(QRegularExpression(QStringLiteral("^Чип=[ 0-9A-F]{4}$")).match(line).hasMatch(), qPrintable(line));
    QCOMPARE(rig.sim.controlRegister(), std::uint8_t{0x00});
    QCOMPARE(rig.sim.dataRegister(), std::uint8_t{0x0D});
    // The window's own commands keep every rule of the chip.
    QCOMPARE(rig.sim.counters().violations, std::uint64_t{0});
}

QTEST_MAIN(DebugWindowTest)
#include "debug_window_test.moc"
