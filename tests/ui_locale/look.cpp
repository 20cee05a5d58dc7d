// Screenshots of Qt's own dialogs as the station shows them with no locale set: the box after
// a wrong connection ("Отмена") and the parameters window's file dialog. Run under xvfb-run:
//   LANG= LC_ALL= ui_locale_look OUTPUT_DIR
#include "app/options.h"
#include "ui/connection_question.h"
#include "ui/main_window.h"
#include "app/qt_translations.h"
#include "app/startup.h"
#include "app/station_rig.h"
#include "sim/sim_module.h"
#include "ui_connection_question.h"

#include "ui/parameters_window.h"

#include <QDir>
#include <QFileDialog>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <cstdio>

using namespace telvir;
using namespace telvir::app;

int main(int argc, char** argv) {
    StationApplication app(argc, argv);
    InstallQtTranslations(app);
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    const QDir out(argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("."));

    // A module whose first ID word is not FFFFh: "Да" to the question brings "Не верное подключение!".
    StationOptions options;
    QString message;
    ParseStationOptions({QStringLiteral("telvir-update"), QStringLiteral("--simulate"), QStringLiteral("--sim-fault"),
                         QStringLiteral("id0=1234")},
                        options, message);
    options.ini = out.filePath(QStringLiteral("none.ini"));
    StationRig rig(std::make_unique<SimModule>(options.sim));
    auto windows = CreateWindows(rig, options);
    ConnectionQuestion& pred = *windows->connectionQuestion;

    bool boxShot = false;
    QTimer shooter;
    QObject::connect(&shooter, &QTimer::timeout, [&] {
        if (pred.isVisible() && pred.answer() == ConnectionQuestion::Answer::None) {
            // Clicked outside this timer's slot: the box then runs its loop, in which this timer
            // must fire again.
            QTimer::singleShot(0, &pred, [&] { QTest::mouseClick(pred.ui()->yesButton, Qt::LeftButton); });
            return;
        }
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box || !QTest::qWaitForWindowExposed(box)) return;
        shooter.stop();
        QTest::qWait(200);
        box->grab().save(out.filePath(QStringLiteral("wrong-connection-ru.png")));
        boxShot = true;
        box->button(QMessageBox::Cancel)->click();
    });
    shooter.start(20);
    windows->mainWindow->show();
    if (!QTest::qWaitFor([&] { return boxShot; }, 20000)) {
        std::fprintf(stderr, "the wrong-connection box did not come up\n");
        return 1;
    }

    // A folder as an operator might keep it, rather than whatever /tmp holds.
    QTemporaryDir folder;
    const QDir images(folder.path());
    images.mkdir(QStringLiteral("Прошивки"));
    for (const char* name : {"telvir24.hex", "telvir24.crp", "module-2901.bin"}) {
        QFile f(images.filePath(QString::fromUtf8(name)));
        if (f.open(QIODevice::WriteOnly)) f.write(":00000001FF\n");
    }
    QFileDialog* dialog = static_cast<ParametersWindow*>(windows->parametersWindow.get())->imageFileDialog();
    dialog->setDirectory(images);
    dialog->show();
    if (!QTest::qWaitForWindowExposed(dialog)) return 1;
    QTest::qWait(300);
    dialog->grab().save(out.filePath(QStringLiteral("file-dialog-ru.png")));
    dialog->reject();
    std::printf("saved wrong-connection-ru.png and file-dialog-ru.png in %s\n", qPrintable(out.absolutePath()));
    return 0;
}
