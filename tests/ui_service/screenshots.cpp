// Draws the three service windows into PNG files, for looking at them without a display:
//   QT_QPA_PLATFORM=offscreen ui_service_screenshots <folder>
#include "ui/config_window.h"
#include "ui/debug_window.h"
#include "ui/parameters_window.h"
#include "tests/support/sim_rig.h"
#include "ui_config_window.h"
#include "ui_debug_window.h"
#include "ui_parameters_window.h"

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QPushButton>

#include <cstdio>

using namespace telvir;

namespace {

// Renders the widget as it now stands with grab(), the file format following the name's suffix.
// The path goes to stdout on success and to stderr on failure.
bool Save(QWidget& window, const QDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // Built before the argument check because QApplication takes its own options such as -platform
    // out of argv and lowers argc, leaving only the folder to count.
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.exists()) {
        std::fprintf(stderr, "no such folder: %s\n", argv[1]);
        return 2;
    }
    test::SimRig rig;
    // The simulated chip's bytes 1 and 6 get the same values as ConfigWrite's bytes 1 and 6.
    rig.sim.setConfigByte(1, 0x22);
    rig.sim.setConfigByte(6, 0x85);
    rig.image->ConfigWrite = {0x00, 0x22, 0x0F, 0x0F, 0x00, 0x01, 0x85, 0x00, 0x0F, 0xC0, 0x0F, 0xE0, 0x0F, 0x40};
    bool ok = true;

    ConfigWindow config(*rig.image, rig.config);
    config.show();
    // show() has already run prepareOnShow, so the window is in view mode and the select buttons
    // take clicks. Byte 1 (0x22) ticks boxes 1 and 5.
    config.ui()->readButton->click();
    config.ui()->selectByte1Button->click();
    config.writeConfigWord(0);
    ok &= Save(config, dir, QStringLiteral("config.png"));

    ParametersWindow param(rig.port, rig.ids);
    // A handler that does nothing keeps a message box from halting the run.
    param.setMessageBoxHandler([](QWidget*, const QString&) {});
    param.setSerialBytes({0x12, 0x34, 0x56});
    param.ui()->imagePathEdit->setText(QStringLiteral("c:\\"));
    param.show();
    ok &= Save(param, dir, QStringLiteral("param-locked.png"));
    param.setServiceAccess(true);
    param.ui()->accessCodeEdit->setText(QStringLiteral("2901"));
    param.ui()->activationButton->click();
    // Entered again after activation, so the captured field holds the code whatever activation
    // left in it.
    param.ui()->accessCodeEdit->setText(QStringLiteral("2901"));
    ok &= Save(param, dir, QStringLiteral("param.png"));

    DebugWindow debug(rig.icsp, rig.hooks);
    debug.show();
    debug.ui()->rb6Button->click();
    ok &= Save(debug, dir, QStringLiteral("debug.png"));
    // Exit 1 when any picture failed; usage errors returned 2 above.
    return ok ? 0 : 1;
}
