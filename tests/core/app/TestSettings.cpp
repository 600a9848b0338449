#include "FileText.h"
#include "TempDir.h"
#include "app/IniFile.h"
#include "app/ProgramPaths.h"
#include "app/Settings.h"

#include <QtTest>

class TestSettings : public QObject
{
    Q_OBJECT

  private slots:
    void readsDefaultsAndClampsToTheRange_data();
    void readsDefaultsAndClampsToTheRange();
    void writesTheFileFormat();
    void everyGetReadsTheFile();
    void cameraKeysHaveASectionPerCamera();
    void saveFolderRule_data();
    void saveFolderRule();
};

void TestSettings::readsDefaultsAndClampsToTheRange_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<int>("expected");

    // The capture loop and the options dialog read the same default.
    QTest::newRow("tmlabel absent") << "tmlabel" << QByteArray() << 1;
    QTest::newRow("tmlabel 0") << "tmlabel" << QByteArray("[main]\ntmlabel=0\n") << 0;
    QTest::newRow("segment absent") << "segment" << QByteArray() << 15;
    QTest::newRow("segment in range") << "segment" << QByteArray("[main]\nsegment=60\n") << 60;
    QTest::newRow("segment 0") << "segment" << QByteArray("[main]\nsegment=0\n") << 1;
    QTest::newRow("segment negative") << "segment" << QByteArray("[main]\nsegment=-30\n") << 1;
    QTest::newRow("segment text") << "segment" << QByteArray("[main]\nsegment=half\n") << 1;
    QTest::newRow("segment above a day") << "segment" << QByteArray("[main]\nsegment=1441\n") << 1440;
    QTest::newRow("keepdays absent") << "keepdays" << QByteArray() << 0;
    QTest::newRow("keepdays 30") << "keepdays" << QByteArray("[main]\nkeepdays=30\n") << 30;
    QTest::newRow("keepdays negative") << "keepdays" << QByteArray("[main]\nkeepdays=-7\n") << 0;
    // No range: readers decide what a zero or negative grid means.
    QTest::newRow("row negative") << "row" << QByteArray("[main]\nrow=-2\n") << -2;
    QTest::newRow("topmost absent") << "topmost" << QByteArray() << 0;
}

void TestSettings::readsDefaultsAndClampsToTheRange()
{
    QFETCH(QString, key);
    QFETCH(QByteArray, ini);
    QFETCH(int, expected);
    const std::map<QString, IntKey> keys = {{"tmlabel", Settings::kTimeLabel},
                                            {"segment", Settings::kSegmentMinutes},
                                            {"keepdays", Settings::kKeepDays},
                                            {"row", Settings::kRow},
                                            {"topmost", Settings::kTopmost}};
    TempDir dir;
    const std::string path = dir.file("config.ini");
    if (!ini.isEmpty()) {
        WriteFileText(path, ini.toStdString());
    }
    QCOMPARE(Settings(path).Get(keys.at(key)), expected);
}

// The names and sections are the file format: files written by earlier
// versions must keep reading back.
void TestSettings::writesTheFileFormat()
{
    TempDir dir;
    const Settings settings(dir.file("config.ini"));
    QVERIFY(settings.Set(Settings::kSavePath, "/srv/录像/"));
    QVERIFY(settings.Set(Settings::kRow, 2));
    QVERIFY(settings.Set(Settings::kCol, 3));
    QVERIFY(settings.Set(Settings::kAuto, 1));
    QVERIFY(settings.Set(Settings::kTimeLabel, 0));
    QVERIFY(settings.Set(Settings::kTopmost, 1));
    QVERIFY(settings.Set(Settings::kSegmentMinutes, 30));
    QVERIFY(settings.Set(Settings::kKeepDays, 7));
    QVERIFY(settings.Set(Settings::kWindowLeft, -20));
    QVERIFY(settings.Set(Settings::kWindowTop, 10));
    QVERIFY(settings.Set(Settings::kWindowRight, 700));
    QVERIFY(settings.Set(Settings::kWindowBottom, 560));
    QCOMPARE(
        QString::fromStdString(ReadFileText(settings.File())),
        QString::fromUtf8("[main]\nsavepath=/srv/录像/\nrow=2\ncol=3\nauto=1\ntmlabel=0\ntopmost=1\n"
                          "segment=30\nkeepdays=7\n[window]\nleft=-20\ntop=10\nright=700\nbottom=560\n"));
}

void TestSettings::everyGetReadsTheFile()
{
    TempDir dir;
    const Settings settings(dir.file("config.ini"));
    QCOMPARE(settings.Get(Settings::kSegmentMinutes), 15);
    WriteFileText(settings.File(), "[main]\nsegment=5\n");
    QCOMPARE(settings.Get(Settings::kSegmentMinutes), 5);
    QVERIFY(Settings(settings.File()).Set(Settings::kSegmentMinutes, 9));
    QCOMPARE(settings.Get(Settings::kSegmentMinutes), 9);
}

void TestSettings::cameraKeysHaveASectionPerCamera()
{
    // Any per-camera key is declared like this one.
    static constexpr CameraIntKey kProbe{"probe", 7, 0, 10};
    TempDir dir;
    const Settings settings(dir.file("config.ini"));
    QCOMPARE(settings.Get(kProbe, 0), 7);
    QVERIFY(settings.Set(kProbe, 1, 4));
    QVERIFY(settings.Set(kProbe, 0, 12));
    QCOMPARE(ReadFileText(settings.File()), std::string("[camera2]\nprobe=4\n[camera1]\nprobe=12\n"));
    QCOMPARE(settings.Get(kProbe, 1), 4);
    QCOMPARE(settings.Get(kProbe, 0), 10); // clamped like any key
    QCOMPARE(settings.Get(kProbe, 2), 7);
}

void TestSettings::saveFolderRule_data()
{
    QTest::addColumn<QString>("stored");   // "@": the temporary folder with its '/'; null: absent
    QTest::addColumn<QString>("expected"); // "<default>": the program's recording folder

    QTest::newRow("absent") << QString() << "<default>";
    QTest::newRow("empty") << ""
                           << "<default>";
    QTest::newRow("existing folder") << "@videos/"
                                     << "@videos/";
    QTest::newRow("existing folder without its '/'") << "@videos"
                                                     << "@videos/";
    QTest::newRow("folder deleted meanwhile") << "@gone/"
                                              << "<default>";
    QTest::newRow("a file, not a folder") << "@file"
                                          << "<default>";
    QTest::newRow("the root") << "/"
                              << "/";
}

void TestSettings::saveFolderRule()
{
    QFETCH(QString, stored);
    QFETCH(QString, expected);
    TempDir dir;
    const std::string savedProgramDir = g_programDir;
    g_programDir = dir.path();
    QVERIFY(QDir().mkpath(QString::fromStdString(dir.file("videos"))));
    WriteFileText(dir.file("file"), "x");
    const std::string base = dir.path();
    const auto resolve = [&](QString text) {
        if (text == "<default>") {
            return base + "监控录像/";
        }
        return text.replace("@", QString::fromStdString(base)).toStdString();
    };
    const Settings settings(dir.file("config.ini"));
    if (!stored.isNull()) {
        QVERIFY(settings.Set(Settings::kSavePath, resolve(stored)));
    }

    const std::string folder = settings.SaveFolder();
    g_programDir = savedProgramDir;
    QCOMPARE(folder, resolve(expected));
    QVERIFY(QFileInfo(QString::fromStdString(folder)).isDir());
    // What is used is what is stored, so every reader agrees.
    QCOMPARE(settings.Get(Settings::kSavePath), folder);
    QCOMPARE(Settings(settings.File()).SaveFolder(), folder);
}

QTEST_GUILESS_MAIN(TestSettings)
#include "TestSettings.moc"
