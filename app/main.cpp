#include "app/options.h"
#include "app/privilege.h"
#include "app/qt_translations.h"
#include "app/startup.h"
#include "common/translation.h"

#include <QCoreApplication>
#include <QFont>

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// Help and --version are answered without a display: the window system only runs the station.
bool PrintHelpIfAsked(int argc, char** argv) {
    bool asked = false;
    for (int i = 1; i < argc && std::strcmp(argv[i], "--") != 0; ++i) {
        for (const char* flag : {"-h", "--help", "--help-all", "--version"})
            asked = asked || std::strcmp(argv[i], flag) == 0;
    }
    if (!asked) return false;
    QCoreApplication probe(argc, argv);
    telvir::app::StationOptions options;
    QString message;
    // Anything else on the line (a toolkit option, say) is left to the windowed start.
    if (telvir::app::ParseStationOptions(QCoreApplication::arguments(), options, message) !=
        telvir::app::ParseOutcome::ExitOk)
        return false;
    std::fputs(qPrintable(message), stdout);
    return true;
}

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

// The platform named on the command line (-platform NAME) or in QT_QPA_PLATFORM; empty when
// the toolkit is left to choose.
std::string ChosenPlatform(int argc, char** argv) {
    for (int i = 1; i + 1 < argc && std::strcmp(argv[i], "--") != 0; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0) return argv[i + 1];
    return Set("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "";
}

constexpr const char* NoDisplayMessage =
    "telvir-update: окну станции нужен графический сеанс, а дисплей недоступен.\n"
    "Ту же работу без экрана выполняет telvir-prog, например: telvir-prog --simulate auto\n"
    "telvir-update: the station window needs a graphical session, and no display is available.\n"
    "telvir-prog does the same work headless, for example: telvir-prog --simulate auto\n";

} // namespace

int main(int argc, char** argv) {
    // Before Qt loads a single plugin.
    if (const std::string refused = telvir::app::RaisedPrivilegeRefusal(telvir::app::ProcessPrivilege::Current());
        !refused.empty()) {
        std::fprintf(stderr, "%s\n", refused.c_str());
        return 3;
    }
    if (PrintHelpIfAsked(argc, argv)) return 0;
    // Without a display the toolkit would abort the program; only an explicit platform (a test's
    // offscreen one, say) is left to the toolkit as it is.
    const std::string platform = ChosenPlatform(argc, argv);
    const bool windowSystemChosen = platform.empty() || platform.rfind("xcb", 0) == 0 || platform.rfind("wayland", 0) == 0;
    if (windowSystemChosen && !Set("DISPLAY") && !Set("WAYLAND_DISPLAY")) {
        std::fputs(NoDisplayMessage, stderr);
        return 1;
    }
    // A display that is named but cannot be reached ends in the offscreen platform instead of
    // an abort, and is told the same way.
    if (platform.empty()) setenv("QT_QPA_PLATFORM", "xcb;wayland;offscreen", 1);
    telvir::app::StationApplication app(argc, argv);
    if (platform.empty() && QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fputs(NoDisplayMessage, stderr);
        return 1;
    }
    telvir::app::InstallQtTranslations(app);
    // The reasons the lower layers give after a box's Russian sentence (a port refusal, a journal
    // error) in the user's language, as telvir-prog gives them.
    telvir::InitTranslations();
    // Message boxes and the other windows' defaults in the same family as the forms.
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    return telvir::app::RunStation(app, QCoreApplication::arguments());
}
