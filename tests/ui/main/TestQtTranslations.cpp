// Qt's own texts (the file dialog, the standard buttons) in Chinese: from a
// copy beside the program first (portable), else from Qt's translations
// folder (installed, qt6-translations-l10n); English when there is none.
#include "TempDir.h"
#include "main/QtTranslations.h"

#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLibraryInfo>
#include <QPushButton>
#include <QtTest>

class TestQtTranslations : public QObject
{
    Q_OBJECT

  private slots:
    // Qt Test calls this after every test function; foundBesideTheProgramThenInQtsFolder also
    // calls it between its two halves.
    void cleanup();
    void foundBesideTheProgramThenInQtsFolder();
    void englishWithoutAny();

  private:
    static QString SaveButtonText();
};

void TestQtTranslations::cleanup()
{
    // Only translators parented to qApp are found; removing each from the application before
    // deleting it returns Qt's texts to English for whatever runs next.
    for (QTranslator* translator : qApp->findChildren<QTranslator*>()) {
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}

QString TestQtTranslations::SaveButtonText()
{
    // A box built at call time takes its button text from whichever translators are installed
    // right now.
    QDialogButtonBox box(QDialogButtonBox::Save | QDialogButtonBox::Cancel);
    return box.button(QDialogButtonBox::Save)->text();
}

void TestQtTranslations::foundBesideTheProgramThenInQtsFolder()
{
    const QString qtFolder = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    const QString installed = QDir(qtFolder).filePath("qtbase_zh_CN.qm");
    if (!QFile::exists(installed))
        QSKIP("qt6-translations-l10n is not installed (scripts/deps installs it)");

    TempDir dir;
    // The folder beside the program comes first and Qt's folder second, and that order is what
    // lets a portable copy win.
    QCOMPARE(QtTranslationFolders(QString::fromStdString(dir.path())),
             (QStringList{QDir(QString::fromStdString(dir.path())).filePath("translations"), qtFolder}));

    // Installed: Qt's folder.
    QCOMPARE(InstallQtTranslations(*qApp, QtTranslationFolders(QString::fromStdString(dir.path()))),
             installed);
    QCOMPARE(SaveButtonText(), QStringLiteral("保存"));
    QCOMPARE(QCoreApplication::translate("QFileDialog", "Look in:"), QStringLiteral("查找范围："));
    // Without this the translator from Qt's folder would stay installed beside the portable one
    // loaded next.
    cleanup();

    // Portable: the copy beside the program wins.
    const QString beside = QDir(QString::fromStdString(dir.path())).filePath("translations");
    QVERIFY(QDir().mkpath(beside));
    // The copy is of the installed file, so the same Chinese texts are expected from the portable
    // location.
    QVERIFY(QFile::copy(installed, beside + "/qtbase_zh_CN.qm"));
    QCOMPARE(InstallQtTranslations(*qApp, QtTranslationFolders(QString::fromStdString(dir.path()))),
             beside + "/qtbase_zh_CN.qm");
    QCOMPARE(SaveButtonText(), QStringLiteral("保存"));
}

void TestQtTranslations::englishWithoutAny()
{
    TempDir dir;
    // An empty folder holds no translation, so nothing is installed and an empty path comes back.
    QVERIFY(InstallQtTranslations(*qApp, {QString::fromStdString(dir.path())}).isEmpty());
    QCOMPARE(SaveButtonText(), QStringLiteral("Save"));
}

QTEST_MAIN(TestQtTranslations)
#include "TestQtTranslations.moc"
