// A run of the real executable with one-minute segments for about two and a
// half minutes: every camera's recording is cut into files that follow one
// another frame for frame, each complete and indexed.
#include "ProgramFolder.h"
#include "RecordingChecks.h"
#include "RunLogReader.h"
#include "VideoProbe.h"
#include "app/IniFile.h"

#include <QProcess>
#include <QTest>

#include <csignal>

class TestE2eSegments : public QObject
{
    Q_OBJECT

  private slots:
    void oneMinuteSegmentsFollowOneAnotherFrameForFrame();
};

void TestE2eSegments::oneMinuteSegmentsFollowOneAnotherFrameForFrame()
{
    ProgramFolder program;
    IniSetInt(program.File("config.ini"), "main", "segment", 1);
    const QString log = QString::fromStdString(program.File("torvane.log"));
    QProcess torvane;
    // 20 fps: every frame has a 1/25 s slot of its own, so every frame must be kept.
    program.Start(torvane, "pattern@20;pattern@20", ProgramFolder::V4l2Devices::Hidden, {}, log);
    QVERIFY(torvane.waitForStarted());
    QTest::qWait(150 * 1000);
    QCOMPARE(::kill(pid_t(torvane.processId()), SIGTERM), 0);
    QVERIFY(torvane.waitForFinished(30000));
    QCOMPARE(torvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(torvane.exitCode(), 0);

    const std::vector<IndexRow> rows = IndexedRecordings(program.File("video.db"));
    int64_t longestBoundaryGapMs = 0;
    for (int camera = 1; camera <= 2; ++camera) {
        const QStringList files = FilesIn(program.RecordFolder(), QString("*#%1.avi").arg(camera));
        QVERIFY2(files.size() >= 3, qPrintable(QString("camera %1: %2 files").arg(camera).arg(files.size())));
        int64_t previousNumber = -1, previousTimeMs = 0;
        for (const QString& file : files) {
            const std::string path = file.toStdString();
            QVERIFY2(ProbeVideo(path).durationSec > 0, qPrintable(file + " has no duration"));
            const auto row = std::find_if(rows.begin(), rows.end(), [&](const IndexRow& r) { return r.fileName == path; });
            QVERIFY2(row != rows.end(), qPrintable(file + " is not indexed"));
            QCOMPARE(row->camera, camera);
            QCOMPARE(int(row->state), int(RecordingState::Clean));
            const std::vector<StampedFrame> frames = StampedFrames(path);
            QVERIFY(!frames.empty());
            QCOMPARE(row->frames, std::optional<int64_t>(int64_t(frames.size())));
            if (previousNumber >= 0) {
                // The next frame after the last one of the file before: none lost, none doubled.
                QCOMPARE(frames.front().number, previousNumber + 1);
                longestBoundaryGapMs = std::max(longestBoundaryGapMs, frames.front().timeMs - previousTimeMs);
            }
            for (size_t i = 1; i < frames.size(); ++i)
                QCOMPARE(frames[i].number, frames[i - 1].number + 1);
            previousNumber = frames.back().number;
            previousTimeMs = frames.back().timeMs;
        }
        // The segments but the last are a minute each.
        for (int i = 0; i + 1 < files.size(); ++i) {
            const VideoInfo info = ProbeVideo(files[i].toStdString());
            QVERIFY2(info.durationSec > 57 && info.durationSec < 63,
                     qPrintable(QString("%1: %2 s").arg(files[i]).arg(info.durationSec)));
        }
    }
    // The frame interval is 50 ms: a boundary costs no more than one frame's wait.
    qInfo("longest gap between frames across a segment boundary: %lld ms", qlonglong(longestBoundaryGapMs));
    QVERIFY(longestBoundaryGapMs <= 60);

    // The log tells each file's span as the files hold it.
    int finished = 0;
    for (const RunLogEntry& entry : ReadRunLog(log))
        finished += entry.kind == RunLogEntry::Kind::FileFinished ? 1 : 0;
    QCOMPARE(finished, int(FilesIn(program.RecordFolder(), "*.avi").size()));
}

QTEST_GUILESS_MAIN(TestE2eSegments)
#include "TestE2eSegments.moc"
