// The station window with a line's server: its runs go to the server in the background, never
// while a command runs, and rows that cannot go show as a quiet mark beside the status line,
// without a message box.
#include "pg_cluster.h"

#include "app/options.h"
#include "app/startup.h"
#include "app/station_rig.h"
#include "core/station.h"
#include "journal/forwarder.h"
#include "journal/journal.h"
#include "sim/sim_module.h"
#include "tests/support/station_windows.h"
#include "ui/connection_question.h"
#include "ui/main_window.h"
#include "ui/message_box.h"
#include "ui_connection_question.h"
#include "ui_main_window.h"

#include <QFile>
#include <QLabel>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <unistd.h>

#include <memory>
#include <vector>

using namespace telvir;
using namespace telvir::app;

namespace {

// The shared window fixture, its forwarder stopped before the windows go.
struct Fixture : test::StationWindowsFixture {
    explicit Fixture(const QByteArray& ini) : StationWindowsFixture({}, ini) {}
    ~Fixture() { rig->journal.setServer({}, {}); }
};

} // namespace

class WindowForwardingTest : public QObject {
    Q_OBJECT

private slots:
    void runsGoToTheServerButNeverWhileACommandRuns();
    void rowsThatCannotGoAreAQuietMark();
};

void WindowForwardingTest::runsGoToTheServerButNeverWhileACommandRuns() {
    testing::PgCluster cluster;
    QTemporaryDir pass;
    const std::string passfile = pass.filePath(QStringLiteral("pgpass")).toStdString();
    const std::string db = "window_" + std::to_string(::getpid());
    cluster.freshDatabase(db, passfile);
    const std::string role = "window_" + std::to_string(::getpid()) + "_st";
    cluster.loginRole(role, "telvir_station", passfile);

    Fixture f("[Journal]\nPath=DIR/j.sqlite\nStation=window-line\nServer=" +
              QByteArray::fromStdString(cluster.url(db, role, passfile)) + "\n");
    f.start();
    journal::BackgroundForwarder* forwarder = f.rig->journal.forwarder();
    QVERIFY(forwarder);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromStdString(cluster.value("SELECT count(*) FROM telvir.runs", db)),
                              QStringLiteral("1"), 20000);

    // During the automatic run the forwarder is asked to go again and again; it must not.
    int probes = 0, sendingDuringRun = 0;
    std::string rowsDuringRun;
    QTimer probe;
    QObject::connect(&probe, &QTimer::timeout, [&] {
        if (!f.rig->station().Busy()) return;
        ++probes;
        forwarder->wake();
        if (forwarder->sending()) ++sendingDuringRun;
        rowsDuringRun = cluster.value("SELECT count(*) FROM telvir.runs", db);
    });
    probe.start(0);
    f.ui().startButton->click();
    probe.stop();
    QCOMPARE(f.ui().indicatorLabel->text(), QStringLiteral("OK"));
    QVERIFY(probes > 0);
    QCOMPARE(sendingDuringRun, 0);
    QCOMPARE(QString::fromStdString(rowsDuringRun), QStringLiteral("1"));

    // After the run its row goes, completed, under the station's name; nothing waits.
    QTRY_COMPARE_WITH_TIMEOUT(
        QString::fromStdString(cluster.value(
            "SELECT count(*) FROM telvir.runs WHERE station = 'window-line' AND result = 'OK'", db)),
        QStringLiteral("2"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(f.windows->mainWindow->journalWaitingMark(), QString(), 20000);
    QVERIFY(f.boxes.empty());
}

void WindowForwardingTest::rowsThatCannotGoAreAQuietMark() {
    QTemporaryDir nowhere;
    Fixture f("[Journal]\nPath=DIR/j.sqlite\nServer=host=" + nowhere.path().toUtf8() + " dbname=x user=y\n");
    f.start();
    f.ui().startButton->click();
    QCOMPARE(f.ui().indicatorLabel->text(), QStringLiteral("OK"));
    QTRY_COMPARE_WITH_TIMEOUT(f.windows->mainWindow->journalWaitingMark(),
                              QStringLiteral("Журнал: 2 не отправлено на сервер"), 20000);
    QVERIFY(f.boxes.empty());
    // Both rows are in the station's own journal, waiting.
    journal::Filter pending;
    pending.pending = true;
    QCOMPARE(journal::Journal::Open(f.dir.filePath(QStringLiteral("j.sqlite")).toStdString(),
                                    journal::Journal::Mode::ReadOnly)
                 .Runs(pending)
                 .size(),
             std::size_t(2));

    // A password in the settings file is refused and told the same quiet way.
    Fixture g("[Journal]\nPath=DIR/j.sqlite\nServer=host=" + nowhere.path().toUtf8() + " password=Hunter2-In-Ini\n");
    g.start();
    QTRY_COMPARE_WITH_TIMEOUT(g.windows->mainWindow->journalWaitingMark(), QStringLiteral("Журнал: сервер недоступен"),
                              5000);
    QVERIFY(g.boxes.empty());
    const QString why = g.windows->mainWindow->findChild<QLabel*>(QStringLiteral("journalMark"))->toolTip();
    QVERIFY(why.contains(QStringLiteral("~/.pgpass")));
    QVERIFY(!why.contains(QStringLiteral("Hunter2")));
}

QTEST_MAIN(WindowForwardingTest)
#include "window_forwarding_test.moc"
