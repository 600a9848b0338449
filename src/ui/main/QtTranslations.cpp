/*
 * Looks for Qt's Simplified Chinese catalogue in a list of folders and installs the first copy
 * that loads into the application.
 */
#include "main/QtTranslations.h"

#include "app/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QLibraryInfo>
#include <QTranslator>

namespace {

const char* const kCatalogue = "qtbase_zh_CN.qm";

} // namespace

QStringList QtTranslationFolders(const QString& programDir)
{
    QStringList folders;
    // An empty program folder is skipped, which leaves only Qt's own translations path.
    if (!programDir.isEmpty())
        folders << QDir(programDir).filePath(QStringLiteral("translations"));
    folders << QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    return folders;
}

QString InstallQtTranslations(QCoreApplication& app, const QStringList& folders)
{
    for (const QString& folder : folders) {
        const QString path = QDir(folder).filePath(QString::fromLatin1(kCatalogue));
        // The translator is parented to app, so once installed it lives as long as the
        // application; a file that fails to load is deleted, and the next folder is tried.
        auto* translator = new QTranslator(&app);
        if (translator->load(path)) {
            QCoreApplication::installTranslator(translator);
            return path;
        }
        delete translator;
    }
    return QString();
}

QString InstallQtTranslations(QCoreApplication& app)
{
    return InstallQtTranslations(app, QtTranslationFolders(QString::fromStdString(GetProgramDir())));
}
