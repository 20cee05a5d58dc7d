#include "app/options.h"
#include "app/privilege.h"
#include "app/qt_translations.h"
#include "app/startup.h"

#include <QCoreApplication>
#include <QFont>

#include <cstdio>
#include <cstring>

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

} // namespace

int main(int argc, char** argv) {
    // Before Qt loads a single plugin.
    if (const std::string refused = telvir::app::RaisedPrivilegeRefusal(telvir::app::ProcessPrivilege::Current());
        !refused.empty()) {
        std::fprintf(stderr, "%s\n", refused.c_str());
        return 3;
    }
    if (PrintHelpIfAsked(argc, argv)) return 0;
    telvir::app::StationApplication app(argc, argv);
    telvir::app::InstallQtTranslations(app);
    // Message boxes and the other windows' defaults in the same family as the forms.
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    return telvir::app::RunStation(app, QCoreApplication::arguments());
}
