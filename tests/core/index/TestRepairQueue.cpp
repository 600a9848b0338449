// Files whose facts come from the files themselves: learnt on the queue's own
// thread and handed back, and a repair stopped half-way leaves its file as it
// was and its row to be checked again.
#include "index/RepairQueue.h"

#include "index/OpenRecordings.h"

#include "FileBytes.h"
#include "LocalMs.h"
#include "StampedCamera.h"
#include "StampedRecording.h"
#include "TempDir.h"
#include "app/ProgramPaths.h"
#include "media/RecordingFacts.h"

#include <QTest>

#include <mutex>

class TestRepairQueue : public QObject
{
    Q_OBJECT

  private slots:
    void learntRowsComeBackFromTheThread();
    void stoppedRepairIsNotAFact();
    void cutMp4PlaysAsItIs();
};

void TestRepairQueue::learntRowsComeBackFromTheThread()
{
    TempDir dir;
    const std::string crashed = dir.file("[20240101080000]#1.avi");
    const std::string other = dir.file("notes.avi"); // an earlier version's name: nothing known
    QVERIFY(WriteStampedAvi(crashed, SlotsWithHoles(60), WrittenAs::Crashed));
    QVERIFY(WriteStampedAvi(other, SlotsWithHoles(10), WrittenAs::Complete));

    std::mutex mutex;
    std::vector<IndexRow> learnt;
    int changes = 0;
    OpenRecordings open;
    RepairQueue queue(
        open,
        [&](const IndexRow& row) {
            std::lock_guard<std::mutex> lock(mutex);
            learnt.push_back(row);
        },
        [&] {
            std::lock_guard<std::mutex> lock(mutex);
            ++changes;
        });
    QVERIFY(queue.Idle());
    queue.Start();
    IndexRow legacy, unnamed;
    legacy.id = 1;
    legacy.fileName = crashed;
    unnamed.id = 2;
    unnamed.fileName = other;
    queue.Add({legacy, unnamed});
    QTRY_VERIFY_WITH_TIMEOUT(queue.Idle(), 30000);
    queue.Stop();

    std::lock_guard<std::mutex> lock(mutex);
    QCOMPARE(changes, 2);
    QCOMPARE(learnt.size(), size_t(1));
    QCOMPARE(learnt[0].id, int64_t(1));
    QVERIFY(learnt[0].hasFacts);
    QCOMPARE(learnt[0].camera, 1);
    QCOMPARE(learnt[0].startMs, LocalMs(2024, 1, 1, 8, 0, 0));
    QCOMPARE(int(learnt[0].state), int(RecordingState::Cut));
    QCOMPARE(learnt[0].frames, std::optional<int64_t>(SlotsWithHoles(60).size()));
    QCOMPARE(learnt[0].endMs, std::optional<int64_t>(learnt[0].startMs + 60 * 40));
    QVERIFY(!open.Contains(crashed));
}

// The program closes while a cut file is copied: the copy is dropped, the
// file stays as it was, and no facts are recorded, so that the next start
// checks it again instead of taking it for a cut file without an end.
void TestRepairQueue::stoppedRepairIsNotAFact()
{
    TempDir dir;
    IndexRow row;
    row.id = 7;
    row.fileName = dir.file("[20240101080000]#2.avi");
    row.hasFacts = true;
    row.camera = 2;
    row.startMs = LocalMs(2024, 1, 1, 8, 0, 0);
    QVERIFY(WriteStampedAvi(row.fileName, SlotsWithHoles(60), WrittenAs::Crashed));
    const QByteArray before = ReadFileBytes(row.fileName);
    const std::atomic<bool> stop{true};
    OpenRecordings open;
    QVERIFY(!RepairQueue::CheckFile(row, &stop, open));
    QCOMPARE(ReadFileBytes(row.fileName), before);
    QVERIFY(!PathExists(row.fileName + ".repairing"));
    QVERIFY(!open.Contains(row.fileName));

    const std::atomic<bool> go{false};
    QVERIFY(RepairQueue::CheckFile(row, &go, open));
    QCOMPARE(int(row.state), int(RecordingState::Cut));
    QVERIFY(ReadFileBytes(row.fileName) != before); // repaired: it has its index now
}

// A fragmented MP4 cut by a crash plays up to its last whole fragment as it
// is: its facts are learnt from it, it is not copied, and it stays.
void TestRepairQueue::cutMp4PlaysAsItIs()
{
    TempDir dir;
    StampedCamera camera(dir.path(), 3, LocalMs(2024, 1, 1, 8, 0, 0));
    camera.SetContainer(Container::Mp4);
    QVERIFY(camera.RecordUntil(LocalMs(2024, 1, 1, 8, 0, 5)));
    QVERIFY(camera.EndFile(WrittenAs::Crashed));
    IndexRow row;
    row.id = 9;
    row.fileName = camera.Files().front().path;
    row.hasFacts = true;
    row.camera = 3;
    row.startMs = LocalMs(2024, 1, 1, 8, 0, 0);
    const QByteArray before = ReadFileBytes(row.fileName);
    RecordingFacts facts;
    QCOMPARE(int(ReadRecordingFacts(row.fileName, facts)), int(RecordingCheck::Unfinished));
    QVERIFY(facts.frames > 0);

    OpenRecordings open;
    // Even when the program is closing: there is nothing to copy, so the
    // facts are final.
    const std::atomic<bool> stop{true};
    QVERIFY(RepairQueue::CheckFile(row, &stop, open));
    QCOMPARE(int(row.state), int(RecordingState::Cut));
    QCOMPARE(row.frames, std::optional<int64_t>(facts.frames));
    QCOMPARE(row.endMs, std::optional<int64_t>(row.startMs + facts.durationMs));
    QCOMPARE(ReadFileBytes(row.fileName), before);
    QVERIFY(!PathExists(row.fileName + ".repairing"));
    QVERIFY(!open.Contains(row.fileName));
}

QTEST_GUILESS_MAIN(TestRepairQueue)
#include "TestRepairQueue.moc"
