#pragma once

#include <QString>
#include <QStringList>

class QCoreApplication;

// Qt's own texts (the file dialog's "Look in", "File name", "Save"; the
// standard buttons of its dialogs) in the program's language, Simplified
// Chinese. Looked for in folders, first found wins: the program's own
// "translations" folder (a portable copy carries the file beside the
// executable), then Qt's translations folder (Debian:
// qt6-translations-l10n). Without the file the texts stay English.
QStringList QtTranslationFolders(const QString& programDir);

// Installs qtbase_zh_CN.qm from the first of folders that has it into app;
// returns the file loaded, or an empty string.
QString InstallQtTranslations(QCoreApplication& app, const QStringList& folders);
// The same from the usual folders.
QString InstallQtTranslations(QCoreApplication& app);
