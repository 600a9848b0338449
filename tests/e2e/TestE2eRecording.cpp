/*
 * Runs the real executable with the two cameras it records when started without a camera URL, and
 * checks only what it leaves behind: files, snapshots, config.ini and video.db. After SIGTERM each
 * camera's .avi must be a clean XVID file whose stamped frames sit at the position their capture
 * time gives, with one snapshot per camera after SIGUSR1. After SIGKILL at most about a second is
 * lost, and the next start must repair and index the cut files while it records. On a tiny ext4
 * filesystem, old indexed files must go oldest first, one per timer tick, while the files being
 * written stay.
 */
#include "index/CVideoDb.h"
#include "index/VideoIndex.h"

#include "FrameStampDecoder.h"
#include "ProgramFolder.h"
#include "RecordingChecks.h"
#include "ScratchFilesystem.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "app/IniFile.h"
#include "app/ProgramPaths.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <opencv2/imgcodecs.hpp>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fstream>
#include <set>

using namespace std::chrono;

namespace {

// Wall-clock milliseconds since the epoch; it must share its base with the stamped frame times,
// since the two are subtracted to measure what a kill lost.
int64_t NowMs()
{
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

// The slots share no state: each builds its own ProgramFolder and process, so they can run in any
// order.
class TestE2eRecording : public QObject
{
    Q_OBJECT

  private slots:
    void recordsTwoCamerasUntilSigterm();
    void sigkillLosesAtMostASecond();
    void recyclesOnASmallFilesystem();
};

void TestE2eRecording::recordsTwoCamerasUntilSigterm()
{
    ProgramFolder program;
    QProcess torvane;
    // No camera URL is given, yet two recordings are expected, one per camera the program opens on
    // its own.
    program.Start(torvane);
    QVERIFY(torvane.waitForStarted());
    const std::string folder = program.RecordFolder();
    QVERIFY2(WaitForFiles(folder, "*.avi", 2, 10000), "no recordings appeared");

    QTest::qWait(5000);
    ::kill(torvane.processId(), SIGUSR1);
    // The SIGUSR1 sent just before asks for snapshots; one .jpg per camera must appear within 3 s.
    QVERIFY2(WaitForFiles(folder, "*.jpg", 2, 3000), "no snapshots");
    QTest::qWait(5000);
    ::kill(torvane.processId(), SIGTERM);
    QVERIFY(torvane.waitForFinished(15000));
    QCOMPARE(torvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(torvane.exitCode(), 0);

    const QStringList videos = FilesIn(folder, "*.avi");
    // One file per camera, because nothing here starts a second segment.
    QCOMPARE(videos.size(), 2);
    const QRegularExpression videoName(R"(^\[\d{14}\]#([12])\.avi$)");
    for (int i = 0; i < 2; ++i) {
        const std::string path = videos[i].toStdString();
        const auto match = videoName.match(QFileInfo(videos[i]).fileName());
        QVERIFY2(match.hasMatch(), qPrintable(videos[i]));
        // The list must come back in camera order, since index i is checked against camera i + 1.
        QCOMPARE(match.captured(1).toInt(), i + 1);

        const VideoInfo info = ProbeVideo(path);
        // The exact codec, tag, size and rate string, so any change of encoder settings fails
        // here.
        QCOMPARE(FormatSummary(info), std::string("mpeg4 XVID 320x240 25/1"));
        std::string errors;
        QVERIFY2(DecodesCleanly(path, &errors), errors.c_str());

        const auto frames = StampedFrames(path);
        QVERIFY(frames.size() > 100);
        QCOMPARE(frames.front().positionSec, 0.0);
        // Playing time = the wall time the file covers, first frame to last
        // frame plus its own 40 ms.
        const double wallSec = (frames.back().timeMs - frames.front().timeMs) / 1000.0 + 0.04;
        qInfo("%s: %zu frames, playing %.3f s, wall %.3f s", qPrintable(QFileInfo(videos[i]).fileName()),
              frames.size(), info.durationSec, wallSec);
        // The program recorded for about 10 s in all (two 5 s waits), so under 9 s means frames
        // were dropped at the start or the end.
        QVERIFY2(wallSec > 9.0, qPrintable(QString::number(wallSec)));
        // A 1% tolerance: for 10.2 s of wall time, the playing time must lie between 10.098 and
        // 10.302 s.
        QVERIFY2(std::abs(info.durationSec - wallSec) <= 0.01 * wallSec,
                 qPrintable(QString("playing %1 s, wall %2 s").arg(info.durationSec).arg(wallSec)));
        // Every frame in order, at the position its capture time gives.
        for (size_t k = 1; k < frames.size(); ++k) {
            QVERIFY(frames[k].number > frames[k - 1].number);
            // Slot count from capture time at 40 ms a frame; for example, a frame captured 1000 ms
            // after the first belongs in slot 25, so its position must be within one slot of 1.00
            // s.
            const double expected = (frames[k].timeMs - frames.front().timeMs) / 40.0;
            const double actual = frames[k].positionSec / 0.04;
            QVERIFY2(std::abs(expected - actual) <= 1.0,
                     qPrintable(QString("frame %1 at slot %2, captured for slot %3")
                                    .arg(frames[k].number)
                                    .arg(actual)
                                    .arg(expected)));
        }
        // The frame halfway through must still show the red label, checked with the same arguments
        // used for the snapshots.
        QVERIFY(RedLabelPixels(frames[frames.size() / 2].image, 150, 100) > 50);
    }

    const QStringList shots = FilesIn(folder, "*.jpg");
    QCOMPARE(shots.size(), 2);
    // One per camera; each named by its own frame's second, so a snapshot
    // that straddles a second may list camera 2's first.
    std::set<int> shotCameras;
    for (int i = 0; i < 2; ++i) {
        const QRegularExpressionMatch name =
            QRegularExpression(R"(^\[\d{14}\]#([12])\.jpg$)").match(QFileInfo(shots[i]).fileName());
        QVERIFY2(name.hasMatch(), qPrintable(shots[i]));
        shotCameras.insert(name.captured(1).toInt());
        const cv::Mat shot = cv::imread(shots[i].toStdString());
        QCOMPARE(shot.cols, 320);
        QCOMPARE(shot.rows, 240);
        QVERIFY(RedLabelPixels(shot, 150, 100) > 50);
    }
    // The compare is made as a set, because the two snapshots may be listed in either camera
    // order.
    QCOMPARE(shotCameras, (std::set<int>{1, 2}));

    // The cameras start side by side: their rows come in either order.
    std::vector<std::string> rows = IndexRows(program.File("video.db"));
    std::sort(rows.begin(), rows.end());
    QCOMPARE(rows, (std::vector<std::string>{videos[0].toStdString(), videos[1].toStdString()}));
    // A default of 0 makes a missing key fail; the program must have written a 2 by 2 layout and
    // the save folder it used back to config.ini.
    QCOMPARE(IniGetInt(program.File("config.ini"), "main", "row", 0), 2);
    QCOMPARE(IniGetInt(program.File("config.ini"), "main", "col", 0), 2);
    QCOMPARE(IniGetString(program.File("config.ini"), "main", "savepath"), folder);
}

void TestE2eRecording::sigkillLosesAtMostASecond()
{
    ProgramFolder program;
    QProcess torvane;
    program.Start(torvane);
    QVERIFY(torvane.waitForStarted());
    const std::string folder = program.RecordFolder();
    QVERIFY(WaitForFiles(folder, "*.avi", 2, 10000));
    // About 4.3 s of recording, so more than 50 stamped frames exist before the kill.
    QTest::qWait(4300);
    // Taken just before SIGKILL, so lostMs below counts only the time the file lost and not the
    // wait for the process to die.
    const int64_t killMs = NowMs();
    ::kill(torvane.processId(), SIGKILL);
    QVERIFY(torvane.waitForFinished(5000));

    const QStringList killed = FilesIn(folder, "*.avi");
    std::vector<std::vector<StampedFrame>> before;
    for (const QString& video : killed) {
        auto frames = StampedFrames(video.toStdString());
        // The file may end inside a chunk: a picture decoded from that cut
        // packet may repeat the previous stamp, and is not counted.
        if (frames.size() > 1 && frames.back().number <= frames[frames.size() - 2].number)
            frames.pop_back();
        // Each killed file must still decode more than 50 frames up to where it was cut.
        QVERIFY2(frames.size() > 50, qPrintable(video));
        // For example, a kill at 10000 ms with the last frame stamped 9100 gives 900 ms, within
        // the 1200 ms allowed (a second plus slack).
        const int64_t lostMs = killMs - frames.back().timeMs;
        qInfo("%s: last decodable frame %lld ms before the kill", qPrintable(QFileInfo(video).fileName()),
              static_cast<long long>(lostMs));
        QVERIFY2(lostMs <= 1200,
                 qPrintable(QString("%1: last frame %2 ms before the kill").arg(video).arg(lostMs)));
        for (size_t k = 1; k < frames.size(); ++k)
            QVERIFY(frames[k].number > frames[k - 1].number);
        // -1 is what ProbeVideo reports when a file has no duration, which is the sign that the
        // file was never finished.
        QCOMPARE(ProbeVideo(video.toStdString()).durationSec, -1.0); // no index: players show no duration
        before.push_back(std::move(frames));
    }

    // The next start repairs the cut files in the background while it records.
    QProcess again;
    // The same ProgramFolder, so the second run sees the first run's config.ini, video.db and cut
    // files.
    program.Start(again);
    QVERIFY(again.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    const auto repaired = [&] {
        return std::all_of(killed.begin(), killed.end(),
                           [](const QString& v) { return ProbeVideo(v.toStdString()).durationSec > 0; });
    };
    // Polls every 200 ms for up to 30 s; a timeout is caught below by checking repaired() again.
    while (!repaired() && waited.elapsed() < 30000)
        QTest::qWait(200);
    ::kill(again.processId(), SIGTERM);
    QVERIFY(again.waitForFinished(15000));
    // Checked after the stop, so a repair that finished during shutdown also passes.
    QVERIFY2(repaired(), "the cut files were not repaired");

    const std::vector<IndexRow> rows = IndexedRecordings(program.File("video.db"));
    for (int i = 0; i < killed.size(); ++i) {
        const std::string path = killed[i].toStdString();
        const auto& frames = before[i];
        std::string errors;
        QVERIFY2(DecodesCleanly(path, &errors), errors.c_str());
        // Playing time covers the recorded frames; a seek to the middle lands
        // on the frame recorded for that moment.
        const double lastSec = frames.back().positionSec;
        const double duration = ProbeVideo(path).durationSec;
        // The duration must cover the last frame's 40 ms, with 1e-6 slack for rounding, and may
        // run at most a second past it.
        QVERIFY2(
            duration >= lastSec + 0.04 - 1e-6 && duration <= lastSec + 0.04 + 1.0,
            qPrintable(
                QString("%1: plays %2 s, last frame at %3 s").arg(killed[i]).arg(duration).arg(lastSec)));
        // The middle rounded to a 40 ms slot; for example, a duration of 9.83 s gives 4.915 / 0.04
        // = 122.875, which rounds to slot 123, or 4.92 s.
        const double middle = std::round(duration / 2 / 0.04) * 0.04;
        // The frame expected there is the first one recorded at or after that slot.
        const auto expected = std::find_if(frames.begin(), frames.end(), [middle](const StampedFrame& f) {
            return f.positionSec >= middle - 1e-6;
        });
        QVERIFY(expected != frames.end());
        int64_t number = -1, timeMs = 0;
        // A seek to the middle must decode the very frame whose stamp was read there before the
        // repair.
        QVERIFY(DecodeFrameStamp(DecodeFrameAt(path, middle), number, timeMs));
        QCOMPARE(number, expected->number);

        const auto row =
            std::find_if(rows.begin(), rows.end(), [&path](const IndexRow& r) { return r.fileName == path; });
        QVERIFY(row != rows.end());
        QCOMPARE(row->camera, i + 1);
        // The index must mark a file that was killed and then repaired as Cut, not as finished.
        QCOMPARE(int(row->state), int(RecordingState::Cut));
        QVERIFY(row->frames.value_or(0) >= int64_t(frames.size()));
        // endMs must be startMs plus the repaired duration in whole milliseconds; for example,
        // 9.84 s gives startMs + 9840.
        QCOMPARE(row->endMs, std::optional<int64_t>(row->startMs + std::llround(duration * 1000)));
    }
}

// A real ext4 filesystem of 40 MiB (always below 0.3 GiB, so always low):
// the oldest indexed files go first, one per timer tick, and the files the
// run is writing stay.
void TestE2eRecording::recyclesOnASmallFilesystem()
{
    std::string why;
    const std::unique_ptr<ScratchFilesystem> disk =
        ScratchFilesystem::Mount(ScratchFilesystem::Kind::Ext4Loop, 40, why);
    // Mounting a loop filesystem needs privileges; without them the test is skipped, not failed.
    if (!disk)
        QSKIP(why.c_str());
    const std::string mountPoint = disk->Path();

    ProgramFolder program;
    const std::string recordFolder = mountPoint + "rec/";
    QDir().mkpath(QString::fromStdString(recordFolder));
    IniSetString(program.File("config.ini"), "main", "savepath", recordFolder);

    // Three older recordings, indexed oldest first, before this run.
    std::vector<std::string> old;
    for (int i = 0; i < 3; ++i) {
        // Names in the program's pattern that differ only in their last digit, so index 0 is the
        // oldest.
        old.push_back(recordFolder + "[2024010100000" + std::to_string(i) + "]#1.avi");
        // 1 MiB each, written outside the program, so they exist only through the index rows added
        // below.
        std::ofstream(old.back()) << std::string(1 << 20, 'x');
    }
    {
        // Points the in-process index code at the program folder before opening it, so the rows
        // land in the video.db that the started program reads.
        g_programDir = program.Path();
        CVideoDb index;
        OpenVideoIndex(index);
        for (const auto& name : old)
            AddToVideoIndex(index, name);
        // Closed before the program starts, so the program alone uses the database from then on.
        CloseVideoIndex(index);
    }

    QProcess torvane;
    program.Start(torvane);
    QVERIFY(torvane.waitForStarted());

    // Watch the old files go.
    std::vector<std::pair<size_t, qint64>> deletions;
    QElapsedTimer clock;
    clock.start();
    // Polls every 20 ms for up to 15 s and notes when each old file was first seen gone; each file
    // is recorded only once.
    while (deletions.size() < old.size() && clock.elapsed() < 15000) {
        for (size_t i = 0; i < old.size(); ++i) {
            const bool seen =
                std::any_of(deletions.begin(), deletions.end(), [i](auto& d) { return d.first == i; });
            if (!seen && !PathExists(old[i]))
                deletions.emplace_back(i, clock.elapsed());
        }
        QTest::qWait(20);
    }
    QCOMPARE(deletions.size(), old.size());
    for (size_t k = 0; k < deletions.size(); ++k) {
        // The order in which files disappeared must match the index order, oldest first.
        QCOMPARE(deletions[k].first, k); // oldest first
        // 700 ms allows 300 ms of slack on the one-second timer for polling and timer jitter.
        if (k > 0)                       // one per tick of the one-second timer
            QVERIFY2(deletions[k].second - deletions[k - 1].second >= 700,
                     qPrintable(QString("deletion %1 after %2 ms")
                                    .arg(k)
                                    .arg(deletions[k].second - deletions[k - 1].second)));
    }

    // Now the oldest rows name the files being written: they must survive,
    // also the stop that finishes them (no recycling while the program ends).
    QTest::qWait(3000);
    const QStringList live = FilesIn(recordFolder, "*.avi");
    // Only this run's two files, one per camera, are left after three more timer ticks.
    QCOMPARE(live.size(), 2);
    std::vector<std::string> rows = IndexRows(program.File("video.db"));
    std::sort(rows.begin(), rows.end()); // the cameras start side by side
    // The index now names only the live files, so every old row went with its file.
    QCOMPARE(rows, (std::vector<std::string>{live[0].toStdString(), live[1].toStdString()}));
    ::kill(torvane.processId(), SIGTERM);
    QVERIFY(torvane.waitForFinished(15000));
    for (const QString& video : live) {
        std::string errors;
        QVERIFY2(DecodesCleanly(video.toStdString(), &errors), errors.c_str());
        // Over 2.5 s of playing time shows that the files were neither recycled nor cut short
        // during the stop.
        QVERIFY(ProbeVideo(video.toStdString()).durationSec > 2.5);
    }
}

QTEST_GUILESS_MAIN(TestE2eRecording)
#include "TestE2eRecording.moc"
