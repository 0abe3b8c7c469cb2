#include "app/toolkit_language.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace lumivane {

bool install_toolkit_translation(QCoreApplication& application) {
    // Texts the toolkit takes from the locale rather than from its translation, such as the
    // file types in the file dialog, follow the window's language too.
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    const QString folders[] = {
        QLibraryInfo::path(QLibraryInfo::TranslationsPath),
        QDir(QCoreApplication::applicationDirPath()).filePath("translations"),
    };
    auto* translator = new QTranslator(&application);
    for (const QString& folder : folders) {
        if (translator->load("qtbase_ru", folder)) return QCoreApplication::installTranslator(translator);
    }
    delete translator;
    return false;
}

}  // namespace lumivane
