#pragma once
// Qt's own texts (standard buttons, the file dialog, context menus of the fields) in the
// operator's language, so that they match the station's Russian texts.
#include <QLocale>

class QCoreApplication;

namespace telvir::app {

// The locale of Qt's texts: the system's, or Russian when none is set (C/POSIX), the
// station's own language.
QLocale QtTextsLocale(const QLocale& system);

// Loads qtbase_<lang>.qm from Qt's translations folder for QtTextsLocale(system) and installs
// it in the application. False when there is no such file; Qt then keeps its built-in English.
bool InstallQtTranslations(QCoreApplication& app, const QLocale& system = QLocale::system());

} // namespace telvir::app
