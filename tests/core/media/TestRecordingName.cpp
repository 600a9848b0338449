// The names of the files in the recording folder, written and read back.
#include "media/RecordingName.h"

#include "LocalMs.h"
#include "TempDir.h"

#include <QTest>

#include <ctime>
#include <fstream>

class TestRecordingName : public QObject
{
    Q_OBJECT

  private slots:
    void parse_data();
    void parse();
    void formatReadsBack_data();
    void formatReadsBack();
    void namesBesideRecordingsAreNoRecordings();
    void freeNameNeverReplacesAFile();
};

// Names that must parse come first, then names that must not; the expected start of each is what
// LocalMs gives for the stamp's fields, so the parsers must read the stamp the same way.
void TestRecordingName::parse_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("kind"); // -1 no recording, -2 a snapshot, else the Container
    QTest::addColumn<int>("camera");
    QTest::addColumn<qlonglong>("startMs");
    const int avi = int(Container::Avi), mp4 = int(Container::Mp4);
    QTest::newRow("plain") << "/srv/rec/[20091201083015]#1.avi" << avi << 1
                           << qlonglong(LocalMs(2009, 12, 1, 8, 30, 15));
    QTest::newRow("mp4") << "/srv/rec/[20260101000001]#4.mp4" << mp4 << 4
                         << qlonglong(LocalMs(2026, 1, 1, 0, 0, 1));
    // The folder need not end in a slash, since the name is found from its opening bracket, and
    // the camera number may have more than one digit.
    QTest::newRow("prefix and two digits")
        << "/srv/rec[20240229235959]#12.avi" << avi << 12 << qlonglong(LocalMs(2024, 2, 29, 23, 59, 59));
    QTest::newRow("chinese folder") << "/srv/监控录像/[20240101000000]#3.avi" << avi << 3
                                    << qlonglong(LocalMs(2024, 1, 1, 0, 0, 0));
    QTest::newRow("snapshot") << "/r/[20240101000000]#2.jpg" << -2 << 2
                              << qlonglong(LocalMs(2024, 1, 1, 0, 0, 0));
    // From here on, every row is neither a recording nor a snapshot: an impossible date, a
    // 13-digit stamp, a missing bracket or number, a suffix, upper case, another extension,
    // letters after the number, or words before the extension. Camera and start are not checked
    // for these rows.
    QTest::newRow("no leap day") << "/r/[20230229120000]#1.avi" << -1 << 0 << 0LL;
    QTest::newRow("month 13") << "/r/[20231301120000]#1.mp4" << -1 << 0 << 0LL;
    QTest::newRow("short stamp") << "/r/[2023010112000]#1.avi" << -1 << 0 << 0LL;
    QTest::newRow("no bracket") << "/r/20230101120000]#1.avi" << -1 << 0 << 0LL;
    QTest::newRow("no number") << "/r/[20230101120000]#.avi" << -1 << 0 << 0LL;
    QTest::newRow("repair copy") << "/r/[20230101120000]#1.avi.repairing" << -1 << 0 << 0LL;
    QTest::newRow("upper case") << "/r/[20230101120000]#1.AVI" << -1 << 0 << 0LL;
    QTest::newRow("other extension") << "/r/[20230101120000]#1.mkv" << -1 << 0 << 0LL;
    QTest::newRow("letters") << "/r/[20230101120000]#1a.avi" << -1 << 0 << 0LL;
    QTest::newRow("exported clip") << "/r/[20230101120000]#1 片段.avi" << -1 << 0 << 0LL;
}

// Each name goes through both parsers, and kind decides which may succeed. A snapshot must fail as
// a recording, and a recording must fail as a snapshot.
void TestRecordingName::parse()
{
    QFETCH(QString, name);
    QFETCH(int, kind);
    QFETCH(int, camera);
    QFETCH(qlonglong, startMs);
    int parsedCamera = 0;
    int64_t parsedMs = 0;
    // The container starts as Avi, so an mp4 row passes only if the parser writes the container
    // out.
    Container container = Container::Avi;
    const bool recording = ParseRecordingName(name.toStdString(), parsedCamera, parsedMs, &container);
    QCOMPARE(recording, kind >= 0);
    if (recording) {
        QCOMPARE(int(container), kind);
        QCOMPARE(parsedCamera, camera);
        QCOMPARE(qlonglong(parsedMs), startMs);
    }
    int snapshotCamera = 0;
    int64_t takenMs = 0;
    const bool snapshot = ParseSnapshotName(name.toStdString(), snapshotCamera, takenMs);
    QCOMPARE(snapshot, kind == -2);
    if (snapshot) {
        QCOMPARE(snapshotCamera, camera);
        QCOMPARE(qlonglong(takenMs), startMs);
    }
}

void TestRecordingName::formatReadsBack_data()
{
    QTest::addColumn<int>("container");
    QTest::addColumn<QString>("folder");
    QTest::newRow("avi") << int(Container::Avi) << "/srv/监控录像/";
    QTest::newRow("mp4, prefix") << int(Container::Mp4) << "/srv/rec";
}

// The camera is passed as index 6 but written as #7, and it reads back as 7. For example, 10:15:01
// on 2 March 2024 with index 6 gives "[20240302101501]#7.avi".
void TestRecordingName::formatReadsBack()
{
    QFETCH(int, container);
    QFETCH(QString, folder);
    // The start is whole seconds, because the stamp has no finer part; the read-back start is that
    // value times 1000.
    const time_t start = time_t(LocalMs(2024, 3, 2, 10, 15, 1) / 1000);
    const std::string name = RecordingFileName(folder.toStdString(), start, 6, Container(container));
    QCOMPARE(QString::fromStdString(name),
             folder + "[20240302101501]#7." + ExtensionOf(Container(container)));
    int camera = 0;
    int64_t startMs = 0;
    Container parsed = Container::Avi;
    QVERIFY(ParseRecordingName(name, camera, startMs, &parsed));
    QCOMPARE(camera, 7);
    QCOMPARE(startMs, int64_t(start) * 1000);
    QCOMPARE(int(parsed), container);

    const std::string snapshot = SnapshotFileName(folder.toStdString(), start, 6);
    QCOMPARE(QString::fromStdString(snapshot), folder + "[20240302101501]#7.jpg");
    QVERIFY(ParseSnapshotName(snapshot, camera, startMs));
    // Called without a container pointer, the recording parser still rejects the .jpg name.
    QVERIFY(!ParseRecordingName(snapshot, camera, startMs));
}

// A saved picture or an exported clip sits beside the recordings; a refill of
// the index from the folder must not take it for a recording or a snapshot.
void TestRecordingName::namesBesideRecordingsAreNoRecordings()
{
    // The label goes after the camera number with a space, as in "#3 片段.avi", and the parsers
    // reject any name shaped like that.
    const time_t when = time_t(LocalMs(2024, 3, 2, 10, 15, 1) / 1000);
    const std::string clip = NameBesideRecordings("/r/", when, 3, "片段", "avi");
    QCOMPARE(QString::fromStdString(clip), QString("/r/[20240302101501]#3 片段.avi"));
    const std::string picture = NameBesideRecordings("/r/", when, 3, "回放", "jpg");
    int camera = 0;
    int64_t ms = 0;
    QVERIFY(!ParseRecordingName(clip, camera, ms));
    QVERIFY(!ParseSnapshotName(picture, camera, ms));
}

// A camera lost and back within a second: the next free second's name.
void TestRecordingName::freeNameNeverReplacesAFile()
{
    TempDir dir;
    const time_t start = time_t(LocalMs(2024, 3, 2, 10, 15, 1) / 1000);
    // With nothing on disk, the first call keeps the asked-for second. Once a byte is written to
    // that path, the same call moves on to start + 1 and gives the path RecordingFileName makes
    // for that second.
    const FreeName first = FreeRecordingName(dir.path(), start, 0);
    QCOMPARE(first.start, start);
    std::ofstream(first.path) << "x";
    const FreeName second = FreeRecordingName(dir.path(), start, 0);
    QCOMPARE(second.start, start + 1);
    QCOMPARE(second.path, RecordingFileName(dir.path(), start + 1, 0));
    // Nor two files of one camera from one second in two kinds of file: the
    // index and playback know a recording by its camera and start.
    const FreeName mp4 = FreeRecordingName(dir.path(), start, 0, Container::Mp4);
    // Only the avi file exists, yet an mp4 at the same second also moves to start + 1, because the
    // check is by camera and second, not by extension.
    QCOMPARE(mp4.start, start + 1);
    QCOMPARE(mp4.path, RecordingFileName(dir.path(), start + 1, 0, Container::Mp4));
    // Another camera's name is its own.
    QCOMPARE(FreeRecordingName(dir.path(), start, 1).start, start);
}

QTEST_GUILESS_MAIN(TestRecordingName)
#include "TestRecordingName.moc"
