// What the index says was recorded, read on a connection of its own: cameras,
// days, files (with rows of earlier versions and files gone from disk),
// snapshots and events; never blocked by the writer, never writing.
#include "StampedCamera.h"
#include "TempDir.h"
#include "media/RecordingName.h"
#include "playback/RecordingCatalog.h"

#include <QtTest>

#include <sys/stat.h>
#include <sys/time.h>

#include <fstream>

namespace {

const QDate kDay(2024, 3, 9);

// Milliseconds since the epoch of a time of day on a given day, counted from DayStartMs of that
// day; At(kDay, 10, 15) is DayStartMs(kDay) + (10 * 60 + 15) * 60000, which is 36,900,000 ms past
// that day's start.
int64_t At(const QDate& day, int hours, int minutes = 0)
{
    return DayStartMs(day) + (int64_t(hours) * 60 + minutes) * 60000;
}

// Makes the file exist and grow by one byte, then sets both its access and modification times to
// ms, so that a test can choose the last write the catalog sees.
void Touch(const std::string& path, int64_t ms)
{
    std::ofstream(path, std::ios::app).put('x');
    // Each timeval splits ms into whole seconds and microseconds: 62345 ms becomes 62 s and 345 *
    // 1000 = 345000 us.
    const timeval times[2] = {{time_t(ms / 1000), suseconds_t(ms % 1000 * 1000)},
                              {time_t(ms / 1000), suseconds_t(ms % 1000 * 1000)}};
    utimes(path.c_str(), times);
}

} // namespace

// Each test gets a fresh temporary folder and database from init, so rows added in one test never
// show in another.
class TestRecordingCatalog : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void camerasAndDays();
    void filesOfACamera();
    void rowsOfEarlierVersions();
    void snapshotsAndEvents();
    void readsBesideAWriterAndNeverWrites();
    void noIndex();

  private:
    // The writer m_db and every RecordingCatalog in these tests open this same file, the catalog
    // on a connection of its own.
    std::string Db() const { return m_dir->file("video.db"); }
    // A recording row with its facts; the file exists unless told otherwise.
    void Add(int camera, int64_t startMs, std::optional<int64_t> endMs, bool onDisk = true,
             std::string* path = nullptr);

    std::unique_ptr<TempDir> m_dir;
    CVideoDb m_db;
};

void TestRecordingCatalog::init()
{
    m_dir = std::make_unique<TempDir>();
    QVERIFY(m_db.Open(Db()));
    QCOMPARE(int(m_db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
}

void TestRecordingCatalog::cleanup()
{
    m_db.Close();
    m_dir.reset();
}

// Touches the file with its end time, or its start if it has none, before adding the row; with no
// end, FinishRecording is never called, so the row stays unfinished and the catalog reports it as
// Writing.
void TestRecordingCatalog::Add(int camera, int64_t startMs, std::optional<int64_t> endMs, bool onDisk,
                               std::string* added)
{
    // The name is built from the start in whole seconds and the camera less one.
    const std::string path = FreeRecordingName(m_dir->path(), time_t(startMs / 1000), camera - 1).path;
    if (onDisk)
        Touch(path, endMs.value_or(startMs));
    QVERIFY(m_db.AddRecording(path, camera, startMs));
    if (endMs)
        QVERIFY(m_db.FinishRecording(path, *endMs, 10, 100, RecordingEnd::Clean));
    if (added)
        *added = path;
}

void TestRecordingCatalog::camerasAndDays()
{
    // Spans midnight, so both kDay and the day after count as days with recordings.
    Add(2, At(kDay, 23, 50), At(kDay.addDays(1), 0, 5)); // across midnight
    Add(2, At(kDay.addDays(3), 8), At(kDay.addDays(3), 9));
    Add(5, At(kDay.addDays(-20), 8), At(kDay.addDays(-20), 9));
    // Camera 7 has only a snapshot and camera 3 only an event, yet both are listed below with the
    // recording cameras, in ascending order.
    QVERIFY(m_db.AddSnapshot(7, At(kDay, 12), m_dir->file("[20240309120000]#7.jpg")));
    QVERIFY(m_db.AddEvent(3, At(kDay, 12), At(kDay, 12, 1), "x.avi"));

    RecordingCatalog catalog;
    QVERIFY(catalog.Open(Db()));
    QCOMPARE(catalog.Cameras(), (std::vector<int>{2, 3, 5, 7}));
    const std::set<QDate> month = catalog.DaysWithRecordings(QDate(2024, 3, 1), QDate(2024, 3, 31));
    QCOMPARE(month, (std::set<QDate>{kDay, kDay.addDays(1), kDay.addDays(3)}));
    // A range of one day, first equal to last, still finds that day: both ends are included.
    QCOMPARE(catalog.DaysWithRecordings(kDay.addDays(1), kDay.addDays(1)), std::set<QDate>{kDay.addDays(1)});
    QCOMPARE(catalog.DaysWithRecordings(QDate(2024, 2, 1), QDate(2024, 2, 29)),
             std::set<QDate>{kDay.addDays(-20)});
    QVERIFY(catalog.DaysWithRecordings(QDate(2024, 4, 1), QDate(2024, 4, 30)).empty());
}

void TestRecordingCatalog::filesOfACamera()
{
    const int64_t now = NowUnixMs();
    Add(1, At(kDay, 10), At(kDay, 10, 15));
    // Its row stays in the index though no file exists; the catalog still lists it, flagged as
    // missing.
    Add(1, At(kDay, 10, 15), At(kDay, 10, 30), false); // deleted from disk
    Add(1, At(kDay, 11), At(kDay, 11, 15));
    Add(2, At(kDay, 10, 5), At(kDay, 10, 20));
    std::string writing;
    Add(1, now - 5000, std::nullopt, true, &writing); // being written, last written a second ago
    Touch(writing, now - 1000);

    RecordingCatalog catalog;
    QVERIFY(catalog.Open(Db()));
    // Of camera 1's files only the 10:15 to 10:30 one overlaps 10:20 to 11:00: the first ends
    // before 10:20 and the one starting at 11:00 starts on the end of the range, so it is left
    // out.
    std::vector<RecordingFile> files = catalog.Recordings(1, At(kDay, 10, 20), At(kDay, 11));
    QCOMPARE(files.size(), size_t(1));
    QCOMPARE(files[0].startMs, At(kDay, 10, 15));
    QVERIFY(files[0].missing);

    // The whole day gives the three finished rows in start order; the file being written lies
    // outside kDay.
    files = catalog.Recordings(1, DayStartMs(kDay), DayStartMs(kDay.addDays(1)));
    QCOMPARE(files.size(), size_t(3));
    QCOMPARE(files[0].startMs, At(kDay, 10));
    QCOMPARE(files[0].endMs, At(kDay, 10, 15));
    QCOMPARE(files[0].camera, 1);
    QCOMPARE(int(files[0].state), int(RecordingState::Clean));
    QVERIFY(!files[0].missing);
    QVERIFY(files[1].missing);
    QCOMPARE(files[2].startMs, At(kDay, 11));

    // The file being written lasts until its last write.
    files = catalog.Recordings(1, now - 60000, now + 60000);
    QCOMPARE(files.size(), size_t(1));
    QCOMPARE(int(files[0].state), int(RecordingState::Writing));
    // With no end in the row, the end is read from the file's last write, set a second before now.
    QVERIFY(std::abs(files[0].endMs - (now - 1000)) < 5);
}

// Rows entered before the recording table existed: camera and start from the
// name, the end from the finished file's headers, or its last write.
void TestRecordingCatalog::rowsOfEarlierVersions()
{
    // These rows carry only a file name, as InsertFileName writes them.
    const int64_t start = At(kDay, 9);
    StampedCamera finished(m_dir->path(), 4, start);
    QVERIFY(finished.RecordUntil(start + 6000));
    QVERIFY(finished.EndFile());
    StampedCamera cut(m_dir->path(), 4, start + 60000);
    QVERIFY(cut.RecordUntil(start + 62000));
    QVERIFY(cut.EndFile(WrittenAs::Crashed));
    // The cut file has no headers to give its end, so its last write, set here, becomes its end;
    // the finished file's end comes from its headers.
    Touch(cut.Files()[0].path, start + 62345);
    QVERIFY(m_db.InsertFileName(finished.Files()[0].path));
    QVERIFY(m_db.InsertFileName(cut.Files()[0].path));
    // A name that cannot be read as a recording name yields no camera and no file below.
    QVERIFY(m_db.InsertFileName(m_dir->file("not a recording name.avi")));

    RecordingCatalog catalog;
    QVERIFY(catalog.Open(Db()));
    QCOMPARE(catalog.Cameras(), std::vector<int>{4});
    QCOMPARE(catalog.DaysWithRecordings(kDay, kDay), std::set<QDate>{kDay});
    const std::vector<RecordingFile> files =
        catalog.Recordings(4, DayStartMs(kDay), DayStartMs(kDay.addDays(1)));
    QCOMPARE(files.size(), size_t(2));
    QCOMPARE(files[0].startMs, start);
    QCOMPARE(files[0].endMs, start + 6000);
    QCOMPARE(files[1].startMs, start + 60000);
    QCOMPARE(files[1].endMs, start + 62345);
}

void TestRecordingCatalog::snapshotsAndEvents()
{
    QVERIFY(m_db.AddSnapshot(1, At(kDay, 8), "a.jpg"));
    QVERIFY(m_db.AddSnapshot(1, At(kDay.addDays(1), 8), "b.jpg"));
    QVERIFY(m_db.AddSnapshot(2, At(kDay, 9), "c.jpg"));
    QVERIFY(m_db.AddEvent(1, At(kDay, 7, 59), At(kDay, 8, 2), "r.avi"));
    QVERIFY(m_db.AddEvent(1, At(kDay, 23, 59), At(kDay.addDays(1), 0, 1), "s.avi"));
    QVERIFY(m_db.AddEvent(1, At(kDay.addDays(1), 3), At(kDay.addDays(1), 4), "t.avi"));

    RecordingCatalog catalog;
    QVERIFY(catalog.Open(Db()));
    // Events are chosen by overlap with the day: the one from 7:59 and the one ending after
    // midnight both count, the one at 3:00 the next day does not; the second day's snapshot is
    // left out.
    const int64_t from = DayStartMs(kDay), to = DayStartMs(kDay.addDays(1));
    const std::vector<TimeMark> snapshots = catalog.Snapshots(1, from, to);
    QCOMPARE(snapshots.size(), size_t(1));
    QCOMPARE(snapshots[0].startMs, At(kDay, 8));
    QCOMPARE(snapshots[0].fileName, std::string("a.jpg"));
    const std::vector<TimeMark> events = catalog.Events(1, from, to);
    QCOMPARE(events.size(), size_t(2));
    QCOMPARE(events[0].startMs, At(kDay, 7, 59));
    QCOMPARE(events[0].endMs, At(kDay, 8, 2));
    QCOMPARE(events[1].fileName, std::string("s.avi")); // reaches into the next day
    QVERIFY(catalog.Events(2, from, to).empty());
}

void TestRecordingCatalog::readsBesideAWriterAndNeverWrites()
{
    Add(1, At(kDay, 10), At(kDay, 11));
    RecordingCatalog catalog;
    QVERIFY(catalog.Open(Db()));
    // The writer holds its write lock with a row not yet committed.
    QVERIFY(m_db.Begin());
    Add(1, At(kDay, 12), At(kDay, 13));
    QElapsedTimer timer;
    timer.start();
    QCOMPARE(catalog.Recordings(1, DayStartMs(kDay), DayStartMs(kDay.addDays(1))).size(), size_t(1));
    QVERIFY(timer.elapsed() < 1000);
    QVERIFY(m_db.Commit());
    QCOMPARE(catalog.Recordings(1, DayStartMs(kDay), DayStartMs(kDay.addDays(1))).size(), size_t(2));

    // Its connection cannot write: opened read-only.
    CVideoDb reader;
    // Opened read-only, the connection refuses both a raw DELETE and an insert, and the row count
    // after closing it shows nothing changed.
    QVERIFY(reader.OpenReadOnly(Db()));
    QVERIFY(!reader.Exec("DELETE FROM video;"));
    QVERIFY(!reader.AddSnapshot(1, 0, "x.jpg"));
    reader.Close();
    QCOMPARE(catalog.Recordings(1, DayStartMs(kDay), DayStartMs(kDay.addDays(1))).size(), size_t(2));
}

void TestRecordingCatalog::noIndex()
{
    RecordingCatalog catalog;
    // Open fails on a file that does not exist, on a file that is not a database and on a folder;
    // after each failure the catalog stays closed and Cameras returns nothing.
    QVERIFY(!catalog.Open(m_dir->file("none.db")));
    std::ofstream(m_dir->file("junk.db")) << "this is not a database, not even close to one.";
    QVERIFY(!catalog.Open(m_dir->file("junk.db")));
    QVERIFY(!catalog.Open(m_dir->path()));
    QVERIFY(!catalog.IsOpen());
    QVERIFY(catalog.Cameras().empty());
}

QTEST_GUILESS_MAIN(TestRecordingCatalog)
#include "TestRecordingCatalog.moc"
