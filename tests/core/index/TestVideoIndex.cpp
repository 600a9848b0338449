/*
 * Tests how the video index is opened, moved aside when it cannot be used, and refilled from a
 * recording folder. Before each test, init points the program's folder at a fresh temporary
 * folder. Moved-aside files are found there by their "video.db.broken-*" names. Rows are read back
 * with IndexRows and QueryText once the database is closed.
 */
#include "index/VideoIndex.h"

#include "LocalMs.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "app/ProgramPaths.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>

#include <ctime>
#include <fstream>
#include <set>

namespace {

// Sorted by name. System is included so that a FIFO, which is not a regular file, is listed too.
QStringList BrokenFiles(const std::string& dir)
{
    return QDir(QString::fromStdString(dir))
        .entryList({"video.db.broken-*"}, QDir::AllEntries | QDir::System, QDir::Name);
}

} // namespace

class TestVideoIndex : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void fifoIsMovedAsideWithoutBlocking();
    void lockIsNotDamage();
    void brokenFilesAreNeverOverwritten();
    void refillFromFolder_data();
    void refillFromFolder();

  private:
    std::unique_ptr<TempDir> m_dir;
};

void TestVideoIndex::init()
{
    m_dir = std::make_unique<TempDir>();
    // Set before any test opens the index.
    g_programDir = m_dir->path();
}

// Opening a FIFO would wait for a writer for ever.
void TestVideoIndex::fifoIsMovedAsideWithoutBlocking()
{
    QCOMPARE(mkfifo(VideoIndexPath().c_str(), 0600), 0);
    CVideoDb db;
    // A FIFO where the index should be is reported as Recovered, moved aside, and replaced by a
    // new file that takes a row.
    QCOMPARE(int(OpenVideoIndex(db)), int(IndexOpenResult::Recovered));
    QVERIFY(db.InsertFileName("/r/a.avi"));
    CloseVideoIndex(db);
    const QStringList broken = BrokenFiles(m_dir->path());
    QCOMPARE(broken.size(), 1);
    struct stat st;
    // What was moved aside is still the FIFO itself, not a copy of it.
    QCOMPARE(stat(m_dir->file(broken[0].toStdString()).c_str(), &st), 0);
    QVERIFY(S_ISFIFO(st.st_mode));
    QCOMPARE(IndexRows(VideoIndexPath()), (std::vector<std::string>{"/r/a.avi"}));
}

// A database locked by another program (without a write-ahead log, readers
// wait too) is busy, not broken: nothing is moved and its rows stay.
void TestVideoIndex::lockIsNotDamage()
{
    {
        // Writes an index with one row through a plain connection, before another connection takes
        // the lock.
        CVideoDb legacy;
        QVERIFY(legacy.Open(VideoIndexPath()));
        QVERIFY(legacy.Exec(CVideoDb::kCreateSql));
        QVERIFY(legacy.InsertFileName("/r/old.avi"));
        QVERIFY(legacy.Close());
    }
    CVideoDb other;
    QVERIFY(other.Open(VideoIndexPath()));
    // The exclusive transaction is left open, so the index can be neither read nor written until
    // it commits.
    QVERIFY(other.Exec("BEGIN EXCLUSIVE; INSERT INTO video (filename) VALUES ('/r/locked.avi');"));

    CVideoDb db;
    QCOMPARE(int(OpenVideoIndex(db)), int(IndexOpenResult::Busy));
    QVERIFY(!db.IsOpen());
    QVERIFY(BrokenFiles(m_dir->path()).isEmpty());

    QVERIFY(other.Exec("COMMIT;"));
    QVERIFY(other.Close());
    // Once the lock is gone, opening succeeds and both rows remain, including the one inserted
    // under the lock.
    QCOMPARE(int(OpenVideoIndex(db)), int(IndexOpenResult::Opened));
    CloseVideoIndex(db);
    QCOMPARE(IndexRows(VideoIndexPath()), (std::vector<std::string>{"/r/old.avi", "/r/locked.avi"}));
}

void TestVideoIndex::brokenFilesAreNeverOverwritten()
{
    const std::string path = VideoIndexPath();
    std::vector<std::string> names;
    // Each round writes a fresh index and log. Every move must give a new, non-empty name and
    // leave neither path behind.
    for (const char* contents : {"first", "second", "third"}) {
        std::ofstream(path) << contents;
        std::ofstream(path + "-wal") << contents << " log";
        names.push_back(MoveBrokenIndexAside(path));
        QVERIFY(!names.back().empty());
        QVERIFY(!PathExists(path));
        QVERIFY(!PathExists(path + "-wal")); // would be replayed into a new file
    }
    // The three names differ even though the moves follow one another at once.
    QCOMPARE(std::set<std::string>(names.begin(), names.end()).size(), size_t(3));
    QVERIFY(QRegularExpression("video\\.db\\.broken-\\d{14}$")
                .match(QString::fromStdString(names[0]))
                .hasMatch());
    const char* const contents[] = {"first", "second", "third"};
    for (size_t i = 0; i < names.size(); ++i) {
        QFile file(QString::fromStdString(names[i]));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray(contents[i]));
        // The log moves along with its file under the same name.
        QVERIFY(PathExists(names[i] + "-wal"));
    }
}

void TestVideoIndex::refillFromFolder_data()
{
    QTest::addColumn<QString>("folder"); // relative to the test's folder
    QTest::newRow("folder") << "rec/";
    // A "savepath" without its separator: the files lie beside the folder.
    QTest::newRow("prefix") << "rec";
}

// The name gives camera and start time; the rows go in by start time, camera
// next, so the oldest is recycled first. Other files are left out.
void TestVideoIndex::refillFromFolder()
{
    QFETCH(QString, folder);
    const std::string recordFolder = m_dir->file(folder.toStdString());
    // "rec" is created for both rows. With "prefix", the names get "rec" in front and lie in the
    // test folder itself.
    QDir().mkpath(QString::fromStdString(m_dir->file("rec")));
    const char* const files[] = {
        "[20240302101500]#2.avi", "[20240302101500]#1.avi",           "[20231231235959]#3.avi",
        "[20240302101501]#1.jpg", "[20240302101500]#1.avi.repairing", "notes.txt",
        "[2024]#1.avi",           "x[20240302101500]#1.avi",           "[20240302101459]#1.mp4",
    };
    // Only the four .avi and .mp4 names with a full stamp become rows. The .jpg becomes a
    // snapshot, and the rest, including the folder below, are skipped.
    for (const char* name : files)
        std::ofstream(recordFolder + name) << "x";
    QDir().mkpath(QString::fromStdString(recordFolder + "[20240302101502]#4.avi")); // a folder, not a file

    CVideoDb db;
    QCOMPARE(int(OpenVideoIndex(db)), int(IndexOpenResult::Opened));
    // The result counts the recording rows added, not the snapshot.
    QCOMPARE(RefillFromFolder(db, recordFolder), 4);
    CloseVideoIndex(db);
    // Start time first, then camera: 2023 #3, then 10:14:59 #1, then 10:15:00 #1 before #2.
    QCOMPARE(IndexRows(VideoIndexPath()),
             (std::vector<std::string>{recordFolder + "[20231231235959]#3.avi",
                                       recordFolder + "[20240302101459]#1.mp4",
                                       recordFolder + "[20240302101500]#1.avi",
                                       recordFolder + "[20240302101500]#2.avi"}));
    QCOMPARE(QueryText(VideoIndexPath(), "SELECT count(*) FROM recording;"),
             QByteArray("0")); // facts come later
    // The snapshot gets camera 1 and its name's stamp read as local time.
    QCOMPARE(
        QueryText(VideoIndexPath(), "SELECT camera || ' ' || taken_ms || ' ' || filename FROM snapshot;"),
        QByteArray::number(1) + " " + QByteArray::number(qlonglong(LocalMs(2024, 3, 2, 10, 15, 1))) + " " +
            QByteArray::fromStdString(recordFolder + "[20240302101501]#1.jpg"));
}

QTEST_GUILESS_MAIN(TestVideoIndex)
#include "TestVideoIndex.moc"
