// The index's writes: in order, in batches, one row the database refuses for
// good dropped alone, and a passing failure waited out with a growing pause.
#include "index/WriteQueue.h"

#include "RecordingChecks.h"
#include "TempDir.h"
#include "index/VideoIndex.h"

#include <QTest>

namespace {

WriteQueue::Job Snapshot(int camera)
{
    WriteQueue::Job job{WriteQueue::Job::Kind::AddSnapshot, {}, RecordingEnd::Clean};
    job.row.camera = camera;
    job.row.startMs = 1000 * camera;
    job.row.fileName = "/r/" + std::to_string(camera) + ".jpg";
    return job;
}

// Writes until the queue is empty or a pass consumes nothing; the rows dropped.
uint64_t Drain(WriteQueue& queue, CVideoDb& db, int& passes)
{
    uint64_t droppedTotal = 0;
    for (passes = 0; !queue.Empty() && passes < 100; ++passes) {
        int error = 0;
        uint64_t dropped = 0;
        const size_t written = queue.Write(db, queue.NextBatch(), error, dropped);
        queue.Consumed(written);
        droppedTotal += dropped;
    }
    return droppedTotal;
}

} // namespace

class TestWriteQueue : public QObject
{
    Q_OBJECT

  private slots:
    void refusedRowGoesAlone();
    void passingFailureKeepsTheBatch();
};

void TestWriteQueue::refusedRowGoesAlone()
{
    TempDir dir;
    const std::string path = dir.file("video.db");
    CVideoDb db;
    QCOMPARE(int(OpenVideoIndex(db, path)), int(IndexOpenResult::Opened));
    // A row this database will never take (a later check, a damaged value).
    QVERIFY(db.Exec("CREATE TRIGGER refuse BEFORE INSERT ON snapshot WHEN NEW.camera = 3 "
                    "BEGIN SELECT RAISE(ABORT, 'refused'); END;"));
    WriteQueue queue;
    for (int camera = 1; camera <= 6; ++camera)
        queue.Push(Snapshot(camera));
    QCOMPARE(queue.NextBatch().size(), size_t(6));
    int passes = 0;
    QCOMPARE(Drain(queue, db, passes), uint64_t(1));
    QVERIFY(queue.Empty());
    QCOMPARE(QueryText(path, "SELECT group_concat(camera) FROM (SELECT camera FROM snapshot ORDER BY id);"),
             QByteArray("1,2,4,5,6"));
    // Once the row at fault is found, batches are whole again.
    for (int camera = 7; camera <= 9; ++camera)
        queue.Push(Snapshot(camera));
    QCOMPARE(queue.NextBatch().size(), size_t(3));
    QVERIFY(db.Close());
}

// Another program holds the write lock: nothing is consumed, nothing dropped,
// and each failed attempt waits twice as long as the one before, up to a limit.
void TestWriteQueue::passingFailureKeepsTheBatch()
{
    TempDir dir;
    const std::string path = dir.file("video.db");
    CVideoDb db, other;
    QCOMPARE(int(OpenVideoIndex(db, path)), int(IndexOpenResult::Opened));
    QVERIFY(other.Open(path));
    QVERIFY(other.Exec("BEGIN IMMEDIATE;"));
    WriteQueue queue;
    queue.Push(Snapshot(1));
    queue.Push(Snapshot(2));
    int error = 0;
    uint64_t dropped = 0;
    QCOMPARE(queue.Write(db, queue.NextBatch(), error, dropped), size_t(0));
    QCOMPARE(dropped, uint64_t(0));
    QCOMPARE(error & 0xff, 5); // SQLITE_BUSY
    QCOMPARE(queue.Size(), size_t(2));

    const auto now = WriteQueue::Clock::now();
    std::vector<int64_t> pauses;
    for (int i = 0; i < 9; ++i) {
        queue.Failed(now);
        pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(queue.DueAt() - now).count());
    }
    QCOMPARE(pauses, (std::vector<int64_t>{50, 100, 200, 400, 800, 1600, 3200, 5000, 5000}));
    queue.Succeeded();
    queue.Failed(now);
    QCOMPARE(std::chrono::duration_cast<std::chrono::milliseconds>(queue.DueAt() - now).count(), int64_t(50));

    QVERIFY(other.Exec("COMMIT;"));
    QVERIFY(other.Close());
    int passes = 0;
    QCOMPARE(Drain(queue, db, passes), uint64_t(0));
    QCOMPARE(passes, 1);
    QCOMPARE(QueryText(path, "SELECT count(*) FROM snapshot;"), QByteArray("2"));
    QVERIFY(db.Close());
}

QTEST_GUILESS_MAIN(TestWriteQueue)
#include "TestWriteQueue.moc"
