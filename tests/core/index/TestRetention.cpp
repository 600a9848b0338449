// What is kept and what goes, as requests meet passes of the index's thread:
// cameras that ran out of space together free it once, one oldest-file
// request at a time, and a keep-days pass that goes on when it had more to do.
#include "index/Retention.h"

#include "index/VideoIndex.h"

#include "FakeDriveProbe.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "app/ProgramPaths.h"

#include <QTest>

#include <fstream>

namespace {

constexpr uint64_t kGiB = 1073741824ULL;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;
constexpr int64_t kNowMs = 1700000000000;

} // namespace

class TestRetention : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void spaceForManyCamerasIsFreedOnce();
    void oneRecycleRequestAtATime();
    void keepDaysGoesOnWhileThereIsMore();

  private:
    // count finished recordings of camera 1, ended endMs apart from firstEndMs.
    void AddFinished(int count, int64_t firstEndMs, int64_t stepMs);
    std::unique_ptr<Retention> Make(int keepDays);

    std::unique_ptr<TempDir> m_dir;
    CVideoDb m_db;
    FakeDriveProbe m_probe;
    std::vector<RecycledRecording> m_recycled;
};

void TestRetention::init()
{
    m_dir = std::make_unique<TempDir>();
    g_programDir = m_dir->path();
    QCOMPARE(int(OpenVideoIndex(m_db)), int(IndexOpenResult::Opened));
    m_probe = FakeDriveProbe{};
    m_recycled.clear();
}

void TestRetention::cleanup()
{
    CloseVideoIndex(m_db);
}

void TestRetention::AddFinished(int count, int64_t firstEndMs, int64_t stepMs)
{
    QVERIFY(m_db.Begin());
    for (int i = 0; i < count; ++i) {
        const std::string path = m_dir->file(std::to_string(i) + ".avi");
        std::ofstream(path) << "x";
        const int64_t endMs = firstEndMs + i * stepMs;
        QVERIFY(m_db.AddRecording(path, 1, endMs - 1000));
        QVERIFY(m_db.FinishRecording(path, endMs, 25, 1, RecordingEnd::Clean));
    }
    QVERIFY(m_db.Commit());
}

std::unique_ptr<Retention> TestRetention::Make(int keepDays)
{
    Retention::Options options;
    options.probe = &m_probe;
    options.keepDays = [keepDays] { return keepDays; };
    options.nowMs = [] { return kNowMs; };
    options.onRecycled = [this](const RecycledRecording& r) { m_recycled.push_back(r); };
    return std::make_unique<Retention>(m_db, std::move(options));
}

// Three cameras on one drive and one on another fail at once: one pass frees
// space once per folder, and every camera hears what its folder's pass freed.
void TestRetention::spaceForManyCamerasIsFreedOnce()
{
    AddFinished(10, kNowMs - 3600000, 1000);
    // Low until three files have gone from it.
    m_probe.freeBytesNow = [this] { return m_recycled.size() >= 3 ? 2 * kGiB : kGiB / 10; };
    auto retention = Make(0);
    std::vector<int> heard;
    for (const char* folder : {"/srv/a/", "/srv/a/", "/srv/b/", "/srv/a/"})
        retention->RequestFreeSpace(m_dir->path() + folder, [&heard](int n) { heard.push_back(n); });
    QVERIFY(retention->HasRequests());
    Retention::Work work = retention->Take(Retention::Clock::now());
    QVERIFY(!retention->HasRequests()); // taken
    retention->ServeFreeSpace(work, true);
    QCOMPARE(heard, (std::vector<int>{3, 3, 1, 3})); // b: one at least, then it was no longer low
    QCOMPARE(m_recycled.size(), size_t(4));
    QCOMPARE(IndexRows(VideoIndexPath()).size(), size_t(6));

    // An index that cannot be read deletes nothing, and still answers.
    retention->RequestFreeSpace(m_dir->path(), [&heard](int n) { heard.push_back(n); });
    work = retention->Take(Retention::Clock::now());
    retention->ServeFreeSpace(work, false);
    QCOMPARE(heard.back(), 0);
    QCOMPARE(m_recycled.size(), size_t(4));
}

// The one-second rule asks again before the last request was served: it is
// refused, and asking again works once a pass has served it. A request made
// while a pass runs waits for the next one.
void TestRetention::oneRecycleRequestAtATime()
{
    AddFinished(3, kNowMs - 3600000, 1000);
    auto retention = Make(0);
    std::vector<RecycleResult> results;
    const auto done = [&results](RecycleResult r) { results.push_back(r); };
    QVERIFY(retention->RequestRecycle(done));
    QVERIFY(!retention->RequestRecycle(done));
    Retention::Work work = retention->Take(Retention::Clock::now());
    retention->ServeRecycleAndExpiry(work, true);
    QVERIFY(!retention->RequestRecycle(done)); // not yet marked served
    retention->Served(work);
    QVERIFY(!retention->HasRequests());
    QCOMPARE(results, (std::vector<RecycleResult>{RecycleResult::Deleted}));

    QVERIFY(retention->RequestRecycle(done));
    work = retention->Take(Retention::Clock::now());
    retention->RequestKeepDays(); // during the pass
    retention->ServeRecycleAndExpiry(work, false);
    retention->Served(work);
    QCOMPARE(results.back(), RecycleResult::IndexFailed);
    QVERIFY(retention->HasRequests()); // the keep-days request waits for its pass
    QCOMPARE(IndexRows(VideoIndexPath()).size(), size_t(2));
}

// More expired files than one pass deletes: the next pass is due at once,
// and once none is left, a minute later.
void TestRetention::keepDaysGoesOnWhileThereIsMore()
{
    const int expired = Retention::kExpireMaxFilesPerPass + 20;
    AddFinished(expired, kNowMs - 10 * kDayMs, 1000);
    AddFinished(5, kNowMs - 3600000, 1000); // within the 7 days kept
    auto retention = Make(7);
    retention->RequestKeepDays();
    const auto start = Retention::Clock::now();
    Retention::Work work = retention->Take(start);
    QVERIFY(work.expire);
    retention->ServeRecycleAndExpiry(work, true);
    retention->Served(work);
    QCOMPARE(int(m_recycled.size()), Retention::kExpireMaxFilesPerPass);
    QVERIFY(retention->NextExpiry() <= Retention::Clock::now());

    work = retention->Take(Retention::Clock::now());
    QVERIFY(work.expire); // due by the clock, nobody asked
    retention->ServeRecycleAndExpiry(work, true);
    retention->Served(work);
    QCOMPARE(int(m_recycled.size()), expired);
    QVERIFY(retention->NextExpiry() >= start + Retention::kKeepDaysPeriod);
    QCOMPARE(IndexRows(VideoIndexPath()).size(), size_t(5));
    for (const RecycledRecording& r : m_recycled)
        QCOMPARE(int(r.reason), int(RecycleReason::KeepDays));
}

QTEST_GUILESS_MAIN(TestRetention)
#include "TestRetention.moc"
