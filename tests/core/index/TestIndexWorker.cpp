/*
 * Exercises IndexWorker, which takes recording, snapshot, event and recycling requests as quick
 * enqueue calls and applies them to the video index in the background, reporting pending, failing
 * and dropped writes through Status. The tests corrupt or lock the index file, leave crashed or
 * unreadable recordings in the folder, and then check rows, files and recycle reports once
 * WaitIdle says the queue has drained. Locks come from a second run of this same test binary
 * started with --hold-lock, so they are held by another process. init points the program paths at
 * a fresh temporary folder, and each worker gets the fixture's probe, open-recordings list and
 * recycle log through Options.
 */
#include "index/IndexWorker.h"

#include "index/OpenRecordings.h"
#include "index/VideoIndex.h"
#include "media/RecordingFacts.h"
#include "recording/CAviWriter.h"

#include "FakeDriveProbe.h"
#include "FileBytes.h"
#include "RecordingChecks.h"
#include "StampedRecording.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "app/ProgramPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <sqlite3.h>
#include <sys/stat.h>

#include <cstring>
#include <ctime>
#include <fstream>
#include <future>
#include <iostream>

using namespace std::chrono;

namespace {

// Child mode: holds an exclusive lock on the database until a line arrives.
int HoldLock(const char* dbPath)
{
    // Returns 1 without printing when the database cannot be opened or locked, so the parent sees
    // the child end and Lock gives false.
    sqlite3* db = nullptr;
    if (sqlite3_open(dbPath, &db) != SQLITE_OK ||
        sqlite3_exec(db, "BEGIN EXCLUSIVE;", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    // The parent waits for this word before it treats the lock as held; the flush keeps it from
    // sitting in a buffer.
    std::printf("locked\n");
    std::fflush(stdout);
    std::string line;
    // Blocks until the parent writes a line or closes the pipe, keeping the exclusive transaction
    // open meanwhile.
    std::getline(std::cin, line);
    sqlite3_exec(db, "COMMIT;", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return 0;
}

// Another process holding the index's write lock (and its read lock too when
// the file has no write-ahead log).
class LockHolder
{
  public:
    // Starts this binary again in --hold-lock mode and polls its output in 500 ms waits for up to
    // 30 s; returns false as soon as the child has ended, otherwise whether it is still running
    // when the loop stops.
    bool Lock(const std::string& dbPath)
    {
        m_child.start(QCoreApplication::applicationFilePath(),
                      {"--hold-lock", QString::fromStdString(dbPath)});
        QElapsedTimer waited;
        waited.start();
        while (!m_child.readAllStandardOutput().contains("locked") && waited.elapsed() < 30000)
            if (!m_child.waitForReadyRead(500) && m_child.state() == QProcess::NotRunning)
                return false;
        return m_child.state() == QProcess::Running;
    }
    // The newline lets the child commit and exit; closing the write channel also ends its getline
    // if no line arrives. Then waits up to 10 s.
    void Release()
    {
        m_child.write("\n");
        m_child.closeWriteChannel();
        m_child.waitForFinished(10000);
    }
    // Releases on any early return, such as a failed QVERIFY, so the next test does not meet a
    // held lock.
    ~LockHolder()
    {
        if (m_child.state() != QProcess::NotRunning)
            Release();
    }

  private:
    QProcess m_child;
};

// Turns the stamp in a recording name into milliseconds since the epoch, read as local time;
// tm_isdst = -1 lets mktime work out daylight saving itself.
int64_t LocalMs(const char* stamp) // "%Y%m%d%H%M%S"
{
    struct tm local = {};
    strptime(stamp, "%Y%m%d%H%M%S", &local);
    local.tm_isdst = -1;
    return static_cast<int64_t>(mktime(&local)) * 1000;
}

// Neither a database nor a video: serves as a corrupt index and as an unreadable recording whose
// bytes must stay unchanged.
const QByteArray kGarbage = QByteArray("\x13\x37 not a database, not a video ").repeated(300);

} // namespace

class TestIndexWorker : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void brokenIndexIsReplacedAndRefilled_data();
    void brokenIndexIsReplacedAndRefilled();
    void lockedIndexNeverBlocksCallers_data();
    void lockedIndexNeverBlocksCallers();
    void startupCheckRepairsCutFiles();
    void freeSpaceNowWhileWritesWait();
    void oneTimerRecycleAtATime();
    void keepDays();
    void indexDeletedWhileRunningIsMadeAgain();
    void stopDrainsWithinItsBound();

  private:
    IndexWorker::Options Options();

    std::unique_ptr<TempDir> m_dir;
    std::string m_folder;
    OpenRecordings m_open; // the files being written, shared with the writers
    FakeDriveProbe m_probe;
    // Guards m_recycled, which onRecycled fills from the worker while the test thread reads it.
    std::mutex m_recycledMutex;
    std::vector<RecycledRecording> m_recycled;
};

void TestIndexWorker::init()
{
    m_dir = std::make_unique<TempDir>();
    // VideoIndexPath and the config file resolve under g_programDir, so each test's index lives in
    // its own temporary folder.
    g_programDir = m_dir->path();
    g_configPath = g_programDir + "config.ini";
    m_folder = m_dir->file("rec/");
    QDir().mkpath(QString::fromStdString(m_folder));
    // Reset by assignment rather than replaced, because workers keep its address through Options.
    m_probe = FakeDriveProbe{};
    m_recycled.clear();
}

void TestIndexWorker::cleanup()
{
    m_dir.reset();
}

IndexWorker::Options TestIndexWorker::Options()
{
    IndexWorker::Options options;
    options.recordFolder = m_folder;
    options.probe = &m_probe;
    options.openRecordings = &m_open;
    // 0 keeps finished recordings until space is needed, as keepDays shows.
    options.keepDays = [] { return 0; };
    options.onRecycled = [this](const RecycledRecording& r) {
        std::lock_guard<std::mutex> lock(m_recycledMutex);
        m_recycled.push_back(r);
    };
    return options;
}

void TestIndexWorker::brokenIndexIsReplacedAndRefilled_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("movedAside");
    // A zero-byte file is used in place: nothing is moved aside and only the row added below
    // appears.
    QTest::newRow("zero bytes") << "zero" << false;
    QTest::newRow("garbage") << "garbage" << true;
    QTest::newRow("directory") << "directory" << true;
    // A video table with other columns counts as broken just like unreadable bytes.
    QTest::newRow("video table of another shape") << "shape" << true;
}

// The broken file is kept aside; the new index has the exact table, holds the
// recordings found in the folder (cut ones repaired) and takes new rows.
void TestIndexWorker::brokenIndexIsReplacedAndRefilled()
{
    QFETCH(QString, kind);
    QFETCH(bool, movedAside);
    const std::string db = VideoIndexPath();
    if (kind == "zero")
        QVERIFY(WriteFileBytes(db, {}));
    else if (kind == "garbage")
        QVERIFY(WriteFileBytes(db, kGarbage));
    else if (kind == "directory")
        QDir().mkpath(QString::fromStdString(db));
    else {
        CVideoDb other;
        QVERIFY(other.Open(db));
        QVERIFY(other.Exec("CREATE TABLE video (id INTEGER PRIMARY KEY, path TEXT, camera INTEGER);"));
        QVERIFY(other.Close());
    }
    const std::string cut = m_folder + "[20240302101000]#1.avi";
    const std::string complete = m_folder + "[20240302101500]#2.avi";
    const std::string garbage = m_folder + "[20240302102000]#1.avi";
    const std::vector<int64_t> cutSlots = SlotsWithHoles(75), completeSlots = SlotsWithHoles(50);
    QVERIFY(WriteStampedAvi(cut, cutSlots, WrittenAs::Crashed));
    QVERIFY(WriteStampedAvi(complete, completeSlots, WrittenAs::Complete));
    QVERIFY(WriteFileBytes(garbage, kGarbage));

    IndexWorker worker(Options());
    worker.Start();
    // The first wait covers replacing the index and scanning the folder, hence the longer bound.
    QVERIFY(worker.WaitIdle(seconds(60)));
    worker.AddRecording(m_folder + "[20240302103000]#3.avi", 3, 5000);
    QVERIFY(worker.WaitIdle(seconds(30)));

    // AllEntries and System let the pattern also match when the broken entry is a directory.
    const QStringList aside =
        QDir(QString::fromStdString(m_dir->path()))
            .entryList({"video.db.broken-*"}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(aside.size(), movedAside ? 1 : 0);
    if (kind == "garbage")
        QCOMPARE(ReadFileBytes(m_dir->file(aside[0].toStdString())), kGarbage);
    // ORDER BY type DESC puts the 'table' row before the 'index' rows; dropping '|' and
    // lowercasing CREATE INDEX makes the stored statements comparable with kCreateSql as text.
    QCOMPARE(
        QueryText(db, "SELECT sql || ';' FROM sqlite_master WHERE tbl_name = 'video' ORDER BY type DESC;")
            .replace("|", "")
            .replace("CREATE INDEX", "create index"),
        QByteArray(CVideoDb::kCreateSql));

    const std::vector<IndexRow> rows = IndexedRecordings(db);
    // A replaced index is refilled with the three files in the folder plus the added row.
    QCOMPARE(rows.size(), size_t(movedAside ? 4 : 1));
    const IndexRow& added = rows.back();
    QCOMPARE(added.camera, 3);
    // The added recording stays Writing, since no FinishRecording follows.
    QCOMPARE(int(added.state), int(RecordingState::Writing));
    if (!movedAside)
        return;
    QCOMPARE(rows[0].fileName, cut);
    QCOMPARE(rows[0].camera, 1);
    QCOMPARE(rows[0].startMs, LocalMs("20240302101000"));
    QCOMPARE(int(rows[0].state), int(RecordingState::Cut));
    QCOMPARE(rows[0].frames, std::optional<int64_t>(cutSlots.size()));
    // Each slot is 40 ms, so 75 slots end 3000 ms after the start; the complete file's 50 slots
    // give 2000 ms.
    QCOMPARE(rows[0].endMs, std::optional<int64_t>(rows[0].startMs + 75 * 40));
    RecordingFacts facts;
    QCOMPARE(int(ReadRecordingFacts(cut, facts)), int(RecordingCheck::Complete)); // repaired on the way

    QCOMPARE(rows[1].fileName, complete);
    QCOMPARE(rows[1].camera, 2);
    QCOMPARE(rows[1].startMs, LocalMs("20240302101500"));
    QCOMPARE(int(rows[1].state), int(RecordingState::Clean));
    QCOMPARE(rows[1].frames, std::optional<int64_t>(completeSlots.size()));
    QCOMPARE(rows[1].endMs, std::optional<int64_t>(rows[1].startMs + 50 * 40));
    QCOMPARE(rows[1].bytes, std::optional<int64_t>(QFileInfo(QString::fromStdString(complete)).size()));

    QCOMPARE(rows[2].fileName, garbage);
    // The camera comes from "#1" in the name, as the file has no readable facts; with no end
    // known, endMs stays null.
    QCOMPARE(rows[2].camera, 1);
    QCOMPARE(int(rows[2].state), int(RecordingState::Cut));
    QCOMPARE(rows[2].endMs, std::nullopt);
    QCOMPARE(ReadFileBytes(garbage), kGarbage);
}

void TestIndexWorker::lockedIndexNeverBlocksCallers_data()
{
    QTest::addColumn<bool>("lockedBeforeStart");
    // An index of an earlier version has no write-ahead log: the lock keeps
    // even readers out, so the worker cannot open it at all.
    QTest::newRow("before start, earlier version") << true;
    // Here the worker has already opened the index before the lock is taken.
    QTest::newRow("while running") << false;
}

void TestIndexWorker::lockedIndexNeverBlocksCallers()
{
    QFETCH(bool, lockedBeforeStart);
    const std::string db = VideoIndexPath();
    IndexWorker worker(Options());
    LockHolder holder;
    if (lockedBeforeStart) {
        CVideoDb legacy;
        QVERIFY(legacy.Open(db));
        QVERIFY(legacy.Exec(CVideoDb::kCreateSql));
        QVERIFY(legacy.InsertFileName("/r/earlier.avi"));
        QVERIFY(legacy.Close());
        QVERIFY(holder.Lock(db));
        worker.Start();
    } else {
        worker.Start();
        QVERIFY(worker.WaitIdle(seconds(30)));
        QVERIFY(holder.Lock(db));
    }

    // What the cameras and the window do meanwhile: each call returns at once.
    constexpr int kFiles = 40;
    std::vector<std::string> files;
    nanoseconds longest{0};
    // Keeps the longest single call, so one slow enqueue is enough to fail the test.
    const auto timed = [&longest](const std::function<void()>& call) {
        const auto start = steady_clock::now();
        call();
        longest = std::max(longest, steady_clock::now() - start);
    };
    for (int i = 0; i < kFiles; ++i) {
        files.push_back(m_folder + "[20240101000000]#" + std::to_string(i + 1) + ".avi");
        // Camera i + 1; odd i end Cut, even i Clean.
        timed([&] { worker.AddRecording(files.back(), i + 1, 1000 + i); });
        timed([&] {
            worker.FinishRecording(files.back(), 2000 + i, 50, 1234,
                                   i % 2 ? RecordingEnd::Cut : RecordingEnd::Clean);
        });
        // Rounds 0, 10, 20 and 30 also queue a snapshot, an event and both recycle requests: four
        // of each.
        if (i % 10 == 0) {
            timed([&] { worker.AddSnapshot(i + 1, 1500, m_folder + "[20240101000001]#1.jpg"); });
            timed([&] { worker.AddEvent(i + 1, 1100, 1900, files.back()); });
            timed([&] { worker.RecycleOldest(nullptr); });
            timed([&] { worker.FreeSpaceNow(m_folder); });
        }
        std::this_thread::sleep_for(milliseconds(10));
    }
    qInfo("longest enqueue call while locked: %.3f ms", duration<double, std::milli>(longest).count());
    QVERIFY2(longest < milliseconds(250), "a call waited for the locked index");
    // The worker must report failing writes with some still queued, and WaitIdle must not claim
    // the queue drained.
    QTRY_VERIFY(worker.Status().writesFailing);
    QVERIFY(worker.Status().pendingWrites > 0);
    QVERIFY(!worker.WaitIdle(milliseconds(300)));

    holder.Release();
    QVERIFY(worker.WaitIdle(seconds(30)));
    QVERIFY(!worker.Status().writesFailing);
    // Every queued write went through after the wait; none was discarded.
    QCOMPARE(worker.Status().droppedWrites, uint64_t(0));
    std::vector<IndexRow> rows = IndexedRecordings(db);
    if (lockedBeforeStart) {
        // The earlier-version row keeps its place ahead of the new ones.
        QCOMPARE(rows.front().fileName, std::string("/r/earlier.avi"));
        rows.erase(rows.begin());
    }
    QCOMPARE(rows.size(), size_t(kFiles)); // none lost, in order, with their ends
    for (int i = 0; i < kFiles; ++i) {
        QCOMPARE(rows[i].fileName, files[i]);
        QCOMPARE(rows[i].camera, i + 1);
        QCOMPARE(rows[i].endMs, std::optional<int64_t>(2000 + i));
        QCOMPARE(int(rows[i].state), int(i % 2 ? RecordingState::Cut : RecordingState::Clean));
    }
    QCOMPARE(QueryText(db, "SELECT count(*) FROM snapshot;"), QByteArray("4"));
    QCOMPARE(QueryText(db, "SELECT count(*) FROM event;"), QByteArray("4"));
    QVERIFY(worker.Stop(seconds(5)));
}

// Rows left Writing by a crash, and rows of an earlier version, are checked
// against their files at start: cut files are repaired, a file being written
// is not touched, a file that cannot be repaired stays byte for byte.
void TestIndexWorker::startupCheckRepairsCutFiles()
{
    const std::string crashed = m_folder + "[20240101080000]#1.avi";
    const std::string live = m_folder + "[20240101080000]#2.avi";
    const std::string garbage = m_folder + "[20240101080000]#3.avi";
    const std::string earlier = m_folder + "[20240101070000]#1.avi";
    const std::string gone = m_folder + "[20240101060000]#4.avi";
    const std::vector<int64_t> crashedSlots = SlotsWithHoles(100);
    QVERIFY(WriteStampedAvi(crashed, crashedSlots, WrittenAs::Crashed));
    QVERIFY(WriteStampedAvi(earlier, SlotsWithHoles(30), WrittenAs::Complete));
    QVERIFY(WriteFileBytes(garbage, kGarbage));
    CAviWriter writer; // opened ahead by a camera: its file stays as it is
    writer.SetOpenRecordings(&m_open);
    QVERIFY(writer.Open(live));
    const QByteArray liveBefore = ReadFileBytes(live);
    {
        // Filled directly, bypassing the worker: one earlier-version row and four Writing rows, as
        // a crash would leave them.
        CVideoDb db;
        QCOMPARE(int(OpenVideoIndex(db)), int(IndexOpenResult::Opened));
        QVERIFY(db.InsertFileName(earlier));
        const int64_t startMs = LocalMs("20240101080000");
        // This file never existed; its start lies 7,200,000 ms (two hours) before the others.
        QVERIFY(db.AddRecording(gone, 4, startMs - 7200000));
        QVERIFY(db.AddRecording(crashed, 1, startMs));
        QVERIFY(db.AddRecording(live, 2, startMs));
        QVERIFY(db.AddRecording(garbage, 3, startMs));
        QVERIFY(db.Close());
    }

    IndexWorker worker(Options());
    worker.Start();
    QVERIFY(worker.WaitIdle(seconds(60)));
    const std::vector<IndexRow> rows = IndexedRecordings(VideoIndexPath());
    // Rows keep insertion order: earlier, gone, crashed, live, garbage.
    QCOMPARE(rows.size(), size_t(5));
    QCOMPARE(rows[0].fileName, earlier);
    QCOMPARE(int(rows[0].state), int(RecordingState::Clean));
    // An earlier-version row gains its camera from the name and its frames from the file, and
    // turns Clean.
    QCOMPARE(rows[0].camera, 1);
    QCOMPARE(rows[0].frames, std::optional<int64_t>(SlotsWithHoles(30).size()));

    QCOMPARE(rows[1].fileName, gone); // deletable now, so recycling can drop it
    QCOMPARE(int(rows[1].state), int(RecordingState::Cut));

    QCOMPARE(rows[2].fileName, crashed);
    QCOMPARE(int(rows[2].state), int(RecordingState::Cut));
    QCOMPARE(rows[2].frames, std::optional<int64_t>(crashedSlots.size()));
    // 100 slots of 40 ms end 4000 ms after the start, and the repaired file plays for 4 s.
    QCOMPARE(rows[2].endMs, std::optional<int64_t>(rows[2].startMs + 100 * 40));
    QCOMPARE(ProbeVideo(crashed).durationSec, 100 * 0.04);

    QCOMPARE(rows[3].fileName, live);
    QCOMPARE(int(rows[3].state), int(RecordingState::Writing));
    // Its open writer lists it in m_open, so it stays Writing with its bytes unchanged.
    QCOMPARE(ReadFileBytes(live), liveBefore);

    QCOMPARE(rows[4].fileName, garbage);
    QCOMPARE(int(rows[4].state), int(RecordingState::Cut));
    // bytes holds the file's size even though its content cannot be read.
    QCOMPARE(rows[4].bytes, std::optional<int64_t>(kGarbage.size()));
    QCOMPARE(ReadFileBytes(garbage), kGarbage);
    // Repairs leave no temporary *.repairing file behind.
    QVERIFY(QDir(QString::fromStdString(m_folder)).entryList({"*.repairing"}).isEmpty());
    QVERIFY(!m_open.Contains(crashed)); // released after the repair
    QVERIFY(writer.Close());
}

// A camera's write failed for lack of space: the oldest finished file goes at
// once, even while the index refuses writes; its row follows later.
void TestIndexWorker::freeSpaceNowWhileWritesWait()
{
    m_probe.freeBytes = 0; // full, and stays so: at most the files asked for go
    IndexWorker worker(Options());
    worker.Start();
    std::vector<std::string> files;
    for (int i = 0; i < 3; ++i) {
        // files[2] is never finished, so it counts as being written throughout.
        files.push_back(m_folder + "[2024010100000" + std::to_string(i) + "]#1.avi");
        QVERIFY(WriteFileBytes(files.back(), "video"));
        worker.AddRecording(files.back(), 1, i);
    }
    worker.FinishRecording(files[0], 10, 1, 5, RecordingEnd::Cut);
    worker.FinishRecording(files[1], 10, 1, 5, RecordingEnd::Clean);
    QVERIFY(worker.WaitIdle(seconds(30)));

    LockHolder holder;
    QVERIFY(holder.Lock(VideoIndexPath()));
    // Guarantees writes are stuck behind the lock when FreeSpaceNow arrives.
    worker.AddSnapshot(1, 5, m_folder + "x.jpg"); // waits behind the lock
    std::promise<int> done;
    const auto asked = steady_clock::now();
    // The callback gets the number of files deleted; the promise lets the test wait for it across
    // threads.
    worker.FreeSpaceNow(m_folder, [&done](int deleted) { done.set_value(deleted); });
    auto result = done.get_future();
    QCOMPARE(result.wait_for(seconds(20)), std::future_status::ready);
    qInfo("space freed %.0f ms after the request, with the index locked",
          duration<double, std::milli>(steady_clock::now() - asked).count());
    QCOMPARE(result.get(), 2); // both finished ones; never the one being written
    QVERIFY(!PathExists(files[0]));
    QVERIFY(!PathExists(files[1]));
    QVERIFY(PathExists(files[2]));
    {
        std::lock_guard<std::mutex> lock(m_recycledMutex);
        QCOMPARE(m_recycled.size(), size_t(2));
        // FreeSpaceNow reports SpaceNeeded, unlike the LowSpace and KeepDays reasons of the other
        // rules.
        QCOMPARE(int(m_recycled[0].reason), int(RecycleReason::SpaceNeeded));
    }

    holder.Release();
    QVERIFY(worker.WaitIdle(seconds(30)));
    // The deleted files' rows go once the lock is released; only the recording being written keeps
    // its row.
    QCOMPARE(IndexRows(VideoIndexPath()), (std::vector<std::string>{files[2]}));

    // A drive that does not count for recycling keeps its finished files.
    worker.FinishRecording(files[2], 10, 1, 5, RecordingEnd::Clean);
    QVERIFY(worker.WaitIdle(seconds(30)));
    // The worker reads m_probe through its pointer, so this change applies to the next request.
    m_probe.mount = MountEntry{"/mnt/usb", "vfat", "/dev/sdc1"};
    m_probe.removable = 1;
    std::promise<int> none;
    worker.FreeSpaceNow(m_folder, [&none](int deleted) { none.set_value(deleted); });
    // A removable vfat drive is not fixed, so nothing goes although free space is 0.
    QCOMPARE(none.get_future().get(), 0);
    QVERIFY(PathExists(files[2]));
}

// The timer asks again while its request is pending: refused, and the first
// request still answers.
void TestIndexWorker::oneTimerRecycleAtATime()
{
    IndexWorker worker(Options());
    worker.Start();
    const std::string file = m_folder + "a.avi";
    QVERIFY(WriteFileBytes(file, "video"));
    worker.AddRecording(file, 1, 0);
    worker.FinishRecording(file, 1, 1, 5, RecordingEnd::Clean);
    QVERIFY(worker.WaitIdle(seconds(30)));

    std::promise<void> release;
    // Shared so the callback, copied into a std::function, can wait on it.
    auto released = release.get_future().share();
    m_probe.mount.fsType = "tmpfs"; // nothing to delete there; only holds the worker
    // The callback runs on the worker and blocks it until release is set, keeping the
    // RecycleOldest request below pending.
    worker.FreeSpaceNow(m_folder, [released](int) { released.wait(); });
    std::promise<RecycleResult> first;
    QVERIFY(worker.RecycleOldest([&first](RecycleResult r) { first.set_value(r); }));
    QVERIFY(!worker.RecycleOldest([](RecycleResult) { QFAIL("a second request was queued"); }));
    release.set_value();
    auto result = first.get_future();
    QCOMPARE(result.wait_for(seconds(20)), std::future_status::ready);
    // The tmpfs mount did not stop the timer rule from deleting the finished file.
    QCOMPARE(int(result.get()), int(RecycleResult::Deleted));
    QVERIFY(!PathExists(file));
    QVERIFY(worker.WaitIdle(seconds(30)));
    std::promise<RecycleResult> again;
    QVERIFY(worker.RecycleOldest([&again](RecycleResult r) { again.set_value(r); }));
    // Once the first request has answered, a new one is accepted; no finished recording is left.
    QCOMPARE(int(again.get_future().get()), int(RecycleResult::NothingFinished));
}

void TestIndexWorker::keepDays()
{
    constexpr int64_t kDay = 24LL * 3600 * 1000;
    // The clock is fixed at 1000 days so every age is exact.
    const int64_t now = 1000 * kDay;
    // Atomic because the worker reads it while the test changes it; declared before worker, so it
    // outlives it.
    std::atomic<int> days{0};
    IndexWorker::Options options = Options();
    options.keepDays = [&days] { return days.load(); };
    options.nowMs = [now] { return now; };
    IndexWorker worker(options);
    worker.Start();
    std::vector<std::string> files;
    for (int age : {9, 3, 1}) {
        files.push_back(m_folder + "[2024010100000" + std::to_string(age) + "]#1.avi");
        QVERIFY(WriteFileBytes(files.back(), "video"));
        // Each recording starts 1 s before its end, which lies age days before now.
        worker.AddRecording(files.back(), 1, now - age * kDay - 1000);
        worker.FinishRecording(files.back(), now - age * kDay, 1, 5, RecordingEnd::Clean);
    }
    worker.CheckKeepDaysNow();
    QVERIFY(worker.WaitIdle(seconds(30)));
    QCOMPARE(IndexRows(VideoIndexPath()).size(), size_t(3)); // 0: kept until the space is needed

    // Keeping 2 days expires the 9- and 3-day-old files and keeps the 1-day-old one.
    days = 2;
    worker.CheckKeepDaysNow();
    QVERIFY(worker.WaitIdle(seconds(30)));
    QCOMPARE(IndexRows(VideoIndexPath()), (std::vector<std::string>{files[2]}));
    QVERIFY(!PathExists(files[0]));
    QVERIFY(!PathExists(files[1]));
    std::lock_guard<std::mutex> lock(m_recycledMutex);
    QCOMPARE(m_recycled.size(), size_t(2));
    QCOMPARE(int(m_recycled[1].reason), int(RecycleReason::KeepDays));
}

void TestIndexWorker::indexDeletedWhileRunningIsMadeAgain()
{
    IndexWorker worker(Options());
    worker.Start();
    worker.AddRecording("/r/a.avi", 1, 0);
    QVERIFY(worker.WaitIdle(seconds(30)));
    // The next write must make a new index rather than fail on the missing file.
    QVERIFY(QFile::remove(QString::fromStdString(VideoIndexPath())));
    worker.AddRecording("/r/b.avi", 1, 0);
    QVERIFY(worker.WaitIdle(seconds(30)));
    // a.avi's row went with the removed file.
    QCOMPARE(IndexRows(VideoIndexPath()), (std::vector<std::string>{"/r/b.avi"}));
}

// Closing writes what is queued; a lock held elsewhere costs at most the
// drain time, never a hang.
void TestIndexWorker::stopDrainsWithinItsBound()
{
    {
        // Scoped so the worker is destroyed before its rows are read.
        IndexWorker worker(Options());
        worker.Start();
        for (const char* name : {"/r/a.avi", "/r/b.avi", "/r/c.avi"})
            worker.AddRecording(name, 1, 0);
        QVERIFY(worker.Stop(seconds(20)));
    }
    QCOMPARE(IndexRows(VideoIndexPath()), (std::vector<std::string>{"/r/a.avi", "/r/b.avi", "/r/c.avi"}));

    IndexWorker worker(Options());
    worker.Start();
    QVERIFY(worker.WaitIdle(seconds(30)));
    // Declared after worker, so it is destroyed first and the lock is gone before the worker ends.
    LockHolder holder;
    QVERIFY(holder.Lock(VideoIndexPath()));
    worker.AddRecording("/r/d.avi", 1, 0);
    QElapsedTimer stopping;
    stopping.start();
    // The queued row cannot be written while locked, so Stop gives up after 300 ms and reports
    // false.
    QVERIFY(!worker.Stop(milliseconds(300)));
    QVERIFY2(stopping.elapsed() < 10000, qPrintable(QString("Stop took %1 ms").arg(stopping.elapsed())));
}

int main(int argc, char** argv)
{
    // Checked before QCoreApplication and QTest see the arguments, so the lock-holding child never
    // runs the tests.
    if (argc == 3 && std::strcmp(argv[1], "--hold-lock") == 0)
        return HoldLock(argv[2]);
    QCoreApplication app(argc, argv);
    TestIndexWorker test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestIndexWorker.moc"
