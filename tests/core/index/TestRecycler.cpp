/*
 * Tests Recycler on a real video index opened in a fresh temporary folder for each test, with
 * FakeDriveProbe standing in for the drive and OpenRecordings listing files still being written.
 * init builds the recycler over the fixture's index, probe and open list and collects every
 * recycled recording's report in m_recycled; cleanup destroys the recycler before closing the
 * index. The tests check which rows count as finished and in what order they go, how
 * RecycleOldest, FreeSpace and DeleteExpired pick and report deletions, and how row deletes
 * refused by a lock are retried later.
 */
#include "index/Recycler.h"

#include "index/OpenRecordings.h"
#include "index/VideoIndex.h"
#include "recording/CAviWriter.h"

#include "FakeDriveProbe.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "app/IniFile.h"
#include "app/ProgramPaths.h"

#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

constexpr uint64_t kGiB = 1073741824ULL;

} // namespace

class TestRecycler : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void finishedOnlyOldestFirstAcrossCameras();
    void missingFileLosesOnlyItsRow();
    void freeSpaceOnlyOnFixedDrives_data();
    void freeSpaceOnlyOnFixedDrives();
    void freeSpaceLeavesOtherFilesystems();
    void expiredByKeepDays();
    void rowDeleteRefusedIsRetried();

  private:
    std::string MakeFile(const std::string& name, size_t bytes = 9);
    // A finished (or writing) recording of camera, ended at endMs.
    std::string Finished(const std::string& name, int camera, int64_t endMs, RecordingEnd end);
    std::vector<std::string> Rows() const { return IndexRows(VideoIndexPath()); }

    std::unique_ptr<TempDir> m_dir;
    CVideoDb m_db;
    FakeDriveProbe m_probe;
    std::vector<RecycledRecording> m_recycled;
    OpenRecordings m_open; // the files being written, as the writers list them
    std::unique_ptr<Recycler> m_recycler;
};

void TestRecycler::init()
{
    m_dir = std::make_unique<TempDir>();
    g_programDir = m_dir->path();
    g_configPath = g_programDir + "config.ini";
    QCOMPARE(int(OpenVideoIndex(m_db)), int(IndexOpenResult::Opened));
    m_probe = FakeDriveProbe{};
    m_recycled.clear();
    m_recycler = std::make_unique<Recycler>(m_db, m_probe, m_open,
                                            [this](const RecycledRecording& r) { m_recycled.push_back(r); });
}

void TestRecycler::cleanup()
{
    m_recycler.reset();
    CloseVideoIndex(m_db);
}

// Fills the file with bytes copies of 'r'; the default 9 matches the byte count that Finished
// records.
std::string TestRecycler::MakeFile(const std::string& name, size_t bytes)
{
    const std::string path = m_dir->file(name);
    std::ofstream(path) << std::string(bytes, 'r');
    return path;
}

std::string TestRecycler::Finished(const std::string& name, int camera, int64_t endMs, RecordingEnd end)
{
    const std::string path = MakeFile(name);
    // Start is 1000 ms before endMs; 25 frames and 9 bytes follow.
    m_db.AddRecording(path, camera, endMs - 1000);
    m_db.FinishRecording(path, endMs, 25, 9, end);
    return path;
}

// Rows in id order: the first camera's oldest is still being written (left so
// by no crash: its writer is open), a Cut one, a row of an earlier version,
// a file opened ahead of its start, then finished ones of both cameras.
void TestRecycler::finishedOnlyOldestFirstAcrossCameras()
{
    const std::string writing = MakeFile("[20240101000000]#1.avi");
    // Added but never finished, so its row stays Writing.
    m_db.AddRecording(writing, 1, 1000);
    const std::string cut = Finished("[20240101000000]#2.avi", 2, 5000, RecordingEnd::Cut);
    const std::string legacy = MakeFile("[20240101000100]#3.avi");
    m_db.InsertFileName(legacy);
    CAviWriter ahead; // opened, not started: counts as being written, whatever its row says
    ahead.SetOpenRecordings(&m_open);
    const std::string aheadPath = m_dir->file("[20240101000200]#2.avi");
    QVERIFY(ahead.Open(aheadPath));
    // Written as an earlier-version row, yet being listed in m_open keeps it from being picked.
    m_db.InsertFileName(aheadPath);
    const std::string clean2 = Finished("[20240101000300]#2.avi", 2, 9000, RecordingEnd::Clean);
    const std::string clean1 = Finished("[20240101000300]#1.avi", 1, 9000, RecordingEnd::Clean);

    std::vector<std::string> order;
    for (int i = 0; i < 4; ++i)
        QCOMPARE(int(m_recycler->RecycleOldest()), int(RecycleResult::Deleted));
    // With nothing finished left, the call reports so instead of deleting.
    QCOMPARE(int(m_recycler->RecycleOldest()), int(RecycleResult::NothingFinished));
    for (const RecycledRecording& r : m_recycled) {
        order.push_back(r.path);
        // RecycleOldest reports LowSpace as its reason.
        QCOMPARE(int(r.reason), int(RecycleReason::LowSpace));
        QVERIFY(!r.fileWasMissing);
        QVERIFY(!PathExists(r.path));
    }
    // Picks follow row id: clean2 precedes clean1 though both ended at 9000, and the legacy row
    // with no end time comes between cut and clean2.
    QCOMPARE(order, (std::vector<std::string>{cut, legacy, clean2, clean1}));
    QCOMPARE(m_recycled[0].camera, 2);
    QCOMPARE(m_recycled[1].camera, 3); // from the name: the row has no facts
    QVERIFY(PathExists(writing));
    QVERIFY(PathExists(aheadPath));
    QCOMPARE(Rows(), (std::vector<std::string>{writing, aheadPath}));

    // Once its writer has closed it, the file opened ahead goes too.
    QVERIFY(ahead.Close());
    // m_open is consulted at each pick, so the closed file now counts as finished.
    QCOMPARE(int(m_recycler->RecycleOldest()), int(RecycleResult::Deleted));
    QVERIFY(!PathExists(aheadPath));
    QCOMPARE(Rows(), (std::vector<std::string>{writing}));
}

void TestRecycler::missingFileLosesOnlyItsRow()
{
    const std::string gone = m_dir->file("gone.avi");
    // The row is made without any file on disk.
    m_db.AddRecording(gone, 4, 0);
    m_db.FinishRecording(gone, 10, 1, 1, RecordingEnd::Clean);
    const std::string kept = Finished("kept.avi", 1, 20, RecordingEnd::Clean);
    // Only the missing file's row is dropped, reported RowOnly; kept.avi stays for a later pick.
    QCOMPARE(int(m_recycler->RecycleOldest()), int(RecycleResult::RowOnly));
    QVERIFY(PathExists(kept));
    QCOMPARE(Rows(), (std::vector<std::string>{kept}));
    QCOMPARE(m_recycled.size(), size_t(1));
    QVERIFY(m_recycled[0].fileWasMissing);
    // With no file, the camera comes from the row.
    QCOMPARE(m_recycled[0].camera, 4);
}

void TestRecycler::freeSpaceOnlyOnFixedDrives_data()
{
    QTest::addColumn<QString>("fsType");
    QTest::addColumn<int>("removable");
    QTest::addColumn<int>("deleted");
    // 4 files of 0.1 GiB on a drive with 0.05 GiB free: three must go to
    // get above 0.3 GiB.
    QTest::newRow("fixed ext4") << "ext4" << 0 << 3;
    QTest::newRow("tmpfs") << "tmpfs" << -1 << 0;
    QTest::newRow("usb stick") << "vfat" << 1 << 0;
}

void TestRecycler::freeSpaceOnlyOnFixedDrives()
{
    QFETCH(QString, fsType);
    QFETCH(int, removable);
    QFETCH(int, deleted);
    m_probe.mount.fsType = fsType.toStdString();
    m_probe.removable = removable;
    std::vector<std::string> files;
    for (int i = 0; i < 4; ++i)
        files.push_back(
            Finished("[2024010100000" + std::to_string(i) + "]#1.avi", 1, 1000 * i, RecordingEnd::Cut));
    // Free space starts at 0.05 GiB and grows by 0.1 GiB per deleted file: 0.15, 0.25, then 0.35
    // GiB after the third, the first value above 0.3.
    m_probe.freeBytesNow = [&files] {
        uint64_t free = kGiB / 20;
        for (const std::string& f : files)
            free += PathExists(f) ? 0 : kGiB / 10;
        return free;
    };
    // Returns the count of files deleted; on tmpfs and the removable stick it is 0.
    QCOMPARE(m_recycler->FreeSpace(m_dir->path(), 50), deleted);
    for (int i = 0; i < 4; ++i)
        QCOMPARE(PathExists(files[i]), i >= deleted);
    QCOMPARE(Rows().size(), size_t(4 - deleted));
    for (const RecycledRecording& r : m_recycled)
        QCOMPARE(int(r.reason), int(RecycleReason::SpaceNeeded));

    // However much is free, a full fixed drive gives up at least one file.
    m_probe.freeBytesNow = nullptr;
    m_probe.freeBytes = 100 * kGiB;
    QCOMPARE(m_recycler->FreeSpace(m_dir->path(), 50), deleted > 0 ? 1 : 0);
}

// Files of an earlier recording folder on another filesystem free nothing on
// the full one.
void TestRecycler::freeSpaceLeavesOtherFilesystems()
{
    struct stat here, shm;
    // Needs /dev/shm on a different device from the temporary folder; otherwise both files would
    // share one filesystem.
    if (stat("/dev/shm", &shm) != 0 || stat(m_dir->path().c_str(), &here) != 0 || shm.st_dev == here.st_dev)
        QSKIP("no second filesystem (/dev/shm) to hold an old recording");
    // The process id keeps files of parallel runs apart.
    const std::string other = "/dev/shm/torvane-recycler-" + std::to_string(getpid()) + ".avi";
    std::ofstream(other) << "old";
    struct Remove
    {
        std::string path;
        // Unlinks the file on any exit, including a failed check.
        ~Remove() { unlink(path.c_str()); }
    } removeLater{other};
    m_db.AddRecording(other, 1, 0);
    m_db.FinishRecording(other, 1, 1, 3, RecordingEnd::Clean);
    const std::string local = Finished("local.avi", 1, 2, RecordingEnd::Clean);
    // Only local.avi lies on the filesystem being freed, so it goes although other's row is older.
    QCOMPARE(m_recycler->FreeSpace(m_dir->path(), 50), 1);
    QVERIFY(PathExists(other));
    QVERIFY(!PathExists(local));
    QCOMPARE(int(m_recycler->RecycleOldest()), int(RecycleResult::Deleted)); // the timer rule takes it
    QVERIFY(!PathExists(other));
}

void TestRecycler::expiredByKeepDays()
{
    const int64_t day = 24LL * 3600 * 1000;
    // DeleteExpired below uses now - 2 days as its cutoff.
    const int64_t now = 100 * day;
    const std::string old1 = Finished("old1.avi", 1, now - 3 * day, RecordingEnd::Clean);
    const std::string oldWriting = MakeFile("oldWriting.avi");
    // Not finished, so kept however old; the legacy row, having no end time, is kept too.
    m_db.AddRecording(oldWriting, 2, now - 5 * day);
    const std::string legacy = MakeFile("legacy.avi");
    m_db.InsertFileName(legacy);
    // Ends 1 ms before the cutoff and expires; recent ends 1 ms after it and stays.
    const std::string old2 = Finished("old2.avi", 2, now - 2 * day - 1, RecordingEnd::Cut);
    const std::string recent = Finished("recent.avi", 1, now - 2 * day + 1, RecordingEnd::Clean);

    // The first call takes old1 only, the second old2.
    QCOMPARE(m_recycler->DeleteExpired(now - 2 * day, 1), 1); // at most as many as asked
    QCOMPARE(m_recycler->DeleteExpired(now - 2 * day, 50), 1);
    QCOMPARE(Rows(), (std::vector<std::string>{oldWriting, legacy, recent}));
    QCOMPARE(m_recycled.size(), size_t(2));
    QCOMPARE(m_recycled[0].path, old1);
    QCOMPARE(m_recycled[1].path, old2);
    QCOMPARE(int(m_recycled[1].reason), int(RecycleReason::KeepDays));

    IniSetInt(g_configPath, "main", "keepdays", 30);
    QCOMPARE(ReadKeepDays(), 30);
    IniSetInt(g_configPath, "main", "keepdays", -4);
    // A negative keepdays reads as 0.
    QCOMPARE(ReadKeepDays(), 0);
}

// Another program holds the write lock: the file goes at once, its row later,
// and no pick meanwhile takes the row again.
void TestRecycler::rowDeleteRefusedIsRetried()
{
    const std::string a = Finished("a.avi", 1, 1, RecordingEnd::Clean);
    const std::string b = Finished("b.avi", 1, 2, RecordingEnd::Clean);
    const std::string c = Finished("c.avi", 1, 3, RecordingEnd::Clean);
    CVideoDb other;
    QVERIFY(other.Open(VideoIndexPath()));
    // A second connection holds the write lock on the same file.
    QVERIFY(other.Exec("BEGIN EXCLUSIVE;"));

    // Each file is deleted at once while its row delete waits; the second pick takes b rather than
    // a's row again.
    QCOMPARE(int(m_recycler->RecycleOldest()), int(RecycleResult::Deleted));
    QCOMPARE(int(m_recycler->RecycleOldest()), int(RecycleResult::Deleted));
    QVERIFY(!PathExists(a));
    QVERIFY(!PathExists(b));
    QVERIFY(PathExists(c));
    QVERIFY(m_recycler->HasRowDeletesPending());
    // Fails while the lock holds, leaving the deletes pending.
    QVERIFY(!m_recycler->RetryRowDeletes());

    QVERIFY(other.Exec("COMMIT;"));
    QVERIFY(other.Close());
    // After COMMIT the pending row deletes go through.
    QVERIFY(m_recycler->RetryRowDeletes());
    QVERIFY(!m_recycler->HasRowDeletesPending());
    QCOMPARE(Rows(), (std::vector<std::string>{c}));
}

QTEST_GUILESS_MAIN(TestRecycler)
#include "TestRecycler.moc"
