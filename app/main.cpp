#include "app/startup.h"

#include <QFont>

int main(int argc, char** argv) {
    telvir::app::StationApplication app(argc, argv);
    // Message boxes and the other windows' defaults in the same family as the forms.
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    return telvir::app::RunStation(app, QCoreApplication::arguments());
}
