#include "capture/SourceList.h"

#include <QtTest>

class TestSourceList : public QObject
{
    Q_OBJECT

  private slots:
    void parsesEntries_data();
    void parsesEntries();
    void patternStallAndGrainOptions_data();
    void patternStallAndGrainOptions();
    void stripsCredentialsFromUrls_data();
    void stripsCredentialsFromUrls();
};

void TestSourceList::parsesEntries_data()
{
    QTest::addColumn<QString>("text");
    // One line per source: kind|location|name|fps|WxH|stall
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("empty") << "" << QStringList{};
    QTest::newRow("only separators and blanks") << " ; ;; " << QStringList{};
    QTest::newRow("pattern") << "pattern" << QStringList{"P|pattern|Test pattern|30|0x0|0"};
    QTest::newRow("pattern at 15") << "pattern@15" << QStringList{"P|pattern@15|Test pattern|15|0x0|0"};
    QTest::newRow("bad rate keeps 30")
        << "pattern@0;pattern@x"
        << QStringList{"P|pattern@0|Test pattern|30|0x0|0", "P|pattern@x|Test pattern|30|0x0|0"};
    QTest::newRow("pattern options") << "pattern@25,size=640x480,stall=20"
                                     << QStringList{
                                            "P|pattern@25,size=640x480,stall=20|Test pattern|25|640x480|20"};
    QTest::newRow("bad size ignored")
        << "pattern,size=8x8" << QStringList{"P|pattern,size=8x8|Test pattern|30|0x0|0"};
    QTest::newRow("file named like pattern")
        << "patterns.avi" << QStringList{"F|patterns.avi|patterns.avi|30|0x0|0"};
    QTest::newRow("file by path, blanks trimmed")
        << "  /srv/video/door cam.mp4  " << QStringList{"F|/srv/video/door cam.mp4|door cam.mp4|30|0x0|0"};
    QTest::newRow("urls") << "rtsp://127.0.0.1:8554/a;http://cam.local/video.mjpg;tcp://127.0.0.1:9000"
                          << QStringList{"U|rtsp://127.0.0.1:8554/a|rtsp://127.0.0.1:8554/a|30|0x0|0",
                                         "U|http://cam.local/video.mjpg|http://cam.local/video.mjpg|30|0x0|0",
                                         "U|tcp://127.0.0.1:9000|tcp://127.0.0.1:9000|30|0x0|0"};
    QTest::newRow("url with a stream for detection")
        << "rtsp://u:p@127.0.0.1:8554/main  detect=rtsp://127.0.0.1:8554/sub;pattern"
        << QStringList{"U|rtsp://u:p@127.0.0.1:8554/main|rtsp://127.0.0.1:8554/main|30|0x0|0 detect "
                       "rtsp://127.0.0.1:8554/sub",
                       "P|pattern|Test pattern|30|0x0|0"};
    QTest::newRow("detection stream that is no url ignored")
        << "rtsp://127.0.0.1/main detect=sub"
        << QStringList{"U|rtsp://127.0.0.1/main|rtsp://127.0.0.1/main|30|0x0|0"};
    QTest::newRow("order kept") << "b.avi;pattern;a.avi"
                                << QStringList{"F|b.avi|b.avi|30|0x0|0", "P|pattern|Test pattern|30|0x0|0",
                                               "F|a.avi|a.avi|30|0x0|0"};
}

void TestSourceList::parsesEntries()
{
    QFETCH(QString, text);
    QFETCH(QStringList, expected);

    QStringList parsed;
    for (const SourceSpec& spec : ParseSources(text.toStdString())) {
        const char* kind = spec.kind == SourceSpec::Kind::Pattern ? "P"
                           : spec.kind == SourceSpec::Kind::File  ? "F"
                                                                  : "U";
        parsed << QString("%1|%2|%3|%4|%5x%6|%7")
                          .arg(kind, QString::fromStdString(spec.location), QString::fromStdString(spec.name))
                          .arg(spec.framesPerSecond)
                          .arg(spec.width)
                          .arg(spec.height)
                          .arg(spec.stallAfterFrames) +
                      (spec.detect.empty() ? QString() : " detect " + QString::fromStdString(spec.detect));
    }
    QCOMPARE(parsed, expected);
}

void TestSourceList::stripsCredentialsFromUrls_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("expected");

    QTest::newRow("user and password") << "rtsp://admin:secret@10.0.0.5:554/stream1"
                                       << "rtsp://10.0.0.5:554/stream1";
    QTest::newRow("user only") << "http://viewer@cam.local/video"
                               << "http://cam.local/video";
    QTest::newRow("password holding @") << "rtsp://u:p@ss@host/x"
                                        << "rtsp://host/x";
    QTest::newRow("@ in the path is not credentials") << "http://host/a@b"
                                                      << "http://host/a@b";
    QTest::newRow("@ in the query") << "http://host?mail=a@b"
                                    << "http://host?mail=a@b";
    QTest::newRow("nothing to strip") << "tcp://127.0.0.1:9000"
                                      << "tcp://127.0.0.1:9000";
}

void TestSourceList::stripsCredentialsFromUrls()
{
    QFETCH(QString, url);
    QFETCH(QString, expected);
    QCOMPARE(QString::fromStdString(UrlWithoutCredentials(url.toStdString())), expected);
    // The name of a listed URL is the stripped form.
    const std::vector<SourceSpec> specs = ParseSources(url.toStdString());
    QCOMPARE(specs.size(), size_t(1));
    QCOMPARE(QString::fromStdString(specs[0].name), expected);
    QCOMPARE(QString::fromStdString(specs[0].location), url);
}

void TestSourceList::patternStallAndGrainOptions_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("pauseSec");
    QTest::addColumn<double>("periodSec");
    QTest::addColumn<int>("noise");
    QTest::newRow("silent 5 s of every 10") << "pattern,pause=5/10" << 5.0 << 10.0 << 0;
    QTest::newRow("fractions") << "pattern@30,pause=0.5/1.5" << 0.5 << 1.5 << 0;
    QTest::newRow("pause as long as the period ignored") << "pattern,pause=10/10" << 0.0 << 0.0 << 0;
    QTest::newRow("pause without period ignored") << "pattern,pause=5" << 0.0 << 0.0 << 0;
    QTest::newRow("grain") << "pattern,noise=40" << 0.0 << 0.0 << 40;
    QTest::newRow("grain beyond 255 ignored") << "pattern,noise=300" << 0.0 << 0.0 << 0;
    QTest::newRow("both") << "pattern@25,noise=12,pause=3/6" << 3.0 << 6.0 << 12;
}

void TestSourceList::patternStallAndGrainOptions()
{
    QFETCH(QString, text);
    QFETCH(double, pauseSec);
    QFETCH(double, periodSec);
    QFETCH(int, noise);
    const std::vector<SourceSpec> specs = ParseSources(text.toStdString());
    QCOMPARE(specs.size(), size_t(1));
    QCOMPARE(specs[0].pauseSec, pauseSec);
    QCOMPARE(specs[0].pausePeriodSec, periodSec);
    QCOMPARE(specs[0].noise, noise);
}

QTEST_GUILESS_MAIN(TestSourceList)
#include "TestSourceList.moc"
