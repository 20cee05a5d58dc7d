#include "app/qt_translations.h"

#include <QCoreApplication>
#include <QLibraryInfo>
#include <QTranslator>

#include <cstring>

namespace telvir::app {

namespace {

// Qt 6 asks for the file dialog's type names ("Folder", "Drive") under the context
// QAbstractFileIconProvider; the 6.4 catalogues still file them under QFileDialog.
class QtCatalogue : public QTranslator {
public:
    using QTranslator::QTranslator;
    QString translate(const char* context, const char* sourceText, const char* disambiguation,
                      int n) const override {
        QString text = QTranslator::translate(context, sourceText, disambiguation, n);
        if (text.isEmpty() && context && std::strcmp(context, "QAbstractFileIconProvider") == 0)
            text = QTranslator::translate("QFileDialog", sourceText, disambiguation, n);
        return text;
    }
};

} // namespace

QLocale QtTextsLocale(const QLocale& system) {
    if (system.language() == QLocale::C) return QLocale(QLocale::Russian, QLocale::Russia);
    return system;
}

bool InstallQtTranslations(QCoreApplication& app, const QLocale& system) {
    const QLocale locale = QtTextsLocale(system);
    // Words Qt takes from elsewhere, such as the file dialog's type names, follow the default.
    if (system.language() == QLocale::C) QLocale::setDefault(locale);
    auto* translator = new QtCatalogue(&app);
    if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        delete translator;
        return false;
    }
    QCoreApplication::installTranslator(translator);
    return true;
}

} // namespace telvir::app
