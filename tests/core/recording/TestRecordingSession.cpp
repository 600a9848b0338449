// A recording run through its owner, with synthetic and network cameras: each
// camera on its own, cameras that come back, segments, snapshots, previews and
// a folder that cannot be written.
#include "FakeRecordingIndex.h"
#include "LoopbackPort.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "UnwritableFolder.h"
#include "VideoProbe.h"
#include "recording/RecordingSession.h"

#include <QDir>
#include <opencv2/imgcodecs.hpp>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <set>

using namespace std::chrono;

namespace {

RecordingSession::Plan PlanFor(const std::string& sources, const std::string& folder)
{
    setenv("TORVANE_SOURCES", sources.c_str(), 1);
    const std::vector<DeviceEntry> devices = ListDevices();
    RecordingSession::Plan plan;
    for (size_t i = 0; i < devices.size(); ++i)
        plan.cameras.push_back({int(i), devices[i], {}});
    plan.recordFolder = folder;
    return plan;
}

// Frames a camera's files hold, in recording order.
std::vector<StampedFrame> FramesOf(const std::vector<FakeRecordingIndex::Recording>& recordings)
{
    std::vector<StampedFrame> all;
    for (const auto& r : recordings)
        for (StampedFrame& f : StampedFrames(r.path))
            all.push_back(std::move(f));
    return all;
}

// Distinct frames per second of wall time, and the longest wait between two
// of them, by the capture times the frames carry.
struct Rate
{
    double fps = 0;
    int64_t longestGapMs = 0;
};
Rate RateOf(const std::vector<StampedFrame>& frames)
{
    Rate rate;
    if (frames.size() < 2)
        return rate;
    std::set<int64_t> distinct;
    for (size_t i = 0; i < frames.size(); ++i) {
        distinct.insert(frames[i].timeMs);
        if (i > 0)
            rate.longestGapMs = std::max(rate.longestGapMs, frames[i].timeMs - frames[i - 1].timeMs);
    }
    const double spanSec = (frames.back().timeMs - frames.front().timeMs) / 1000.0;
    rate.fps = spanSec > 0 ? (distinct.size() - 1) / spanSec : 0;
    return rate;
}

} // namespace

class TestRecordingSession : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void camerasDoNotWaitForEachOther_data();
    void camerasDoNotWaitForEachOther();
    void snapshotOfEveryCamera();
    void previewsNeverQueueUp();
    void networkCameraComesBackInANewFile();

  private:
    void StopAndWait();

    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<FakeRecordingIndex> m_index;
    std::unique_ptr<RecordingSession> m_session;
};

void TestRecordingSession::initTestCase()
{
    qRegisterMetaType<CameraState>();
    qRegisterMetaType<WriteProblem>();
    qRegisterMetaType<RecordingEnd>();
    setenv("TORVANE_NO_V4L2", "1", 1);
}

void TestRecordingSession::init()
{
    m_dir = std::make_unique<TempDir>();
    m_index = std::make_unique<FakeRecordingIndex>();
    m_session = std::make_unique<RecordingSession>(m_index.get());
}

void TestRecordingSession::cleanup()
{
    if (m_session && m_session->IsRunning())
        StopAndWait();
    m_session.reset();
    m_index.reset();
    m_dir.reset();
    unsetenv("TORVANE_SOURCES");
}

void TestRecordingSession::StopAndWait()
{
    QSignalSpy ended(m_session.get(), &RecordingSession::recordingEnded);
    m_session->Stop();
    QVERIFY(ended.wait(15000));
    QVERIFY(!m_session->IsRunning());
}

void TestRecordingSession::camerasDoNotWaitForEachOther_data()
{
    QTest::addColumn<QString>("sources");
    QTest::addColumn<int>("oddCamera"); // file number of the camera that misbehaves
    QTest::addColumn<int>("oddFilesAtLeast");
    // A camera at 5 fps used to set the rate of all.
    QTest::newRow("slow camera") << "pattern@5;pattern;pattern" << 1 << 1;
    // Silent 3 s of every 6: lost after 2 s, back in a file of its own.
    QTest::newRow("stalling camera") << "pattern;pattern;pattern,pause=3/6" << 3 << 2;
    // Stops after 20 frames for good, like an unplugged camera.
    QTest::newRow("dead camera") << "pattern;pattern;pattern,stall=20" << 3 << 1;
}

void TestRecordingSession::camerasDoNotWaitForEachOther()
{
    QFETCH(QString, sources);
    QFETCH(int, oddCamera);
    QFETCH(int, oddFilesAtLeast);
    QSignalSpy states(m_session.get(), &RecordingSession::cameraStateChanged);
    QVERIFY(m_session->Start(PlanFor(sources.toStdString(), m_dir->path())));
    QTest::qWait(9000);
    StopAndWait();

    QVERIFY(m_index->Unexpected().empty());
    for (int camera = 1; camera <= 3; ++camera) {
        const auto recordings = m_index->RecordingsOf(camera);
        QVERIFY2(!recordings.empty(), qPrintable(QString("camera %1 has no file").arg(camera)));
        for (const auto& r : recordings) {
            QVERIFY(r.finished);
            QCOMPARE(int(r.end), int(RecordingEnd::Clean));
            QVERIFY2(ProbeVideo(r.path).durationSec > 0, r.path.c_str()); // complete, with its index
        }
        const Rate rate = RateOf(FramesOf(recordings));
        if (camera == oddCamera) {
            QVERIFY(int(recordings.size()) >= oddFilesAtLeast);
            continue;
        }
        // The others are untouched: their own rate, and no freeze.
        QVERIFY2(recordings.size() == 1, qPrintable(QString("camera %1: %2 files").arg(camera).arg(recordings.size())));
        QVERIFY2(rate.fps >= 23.0, qPrintable(QString("camera %1: %2 fps").arg(camera).arg(rate.fps)));
        QVERIFY2(rate.longestGapMs < 300,
                 qPrintable(QString("camera %1 froze for %2 ms").arg(camera).arg(rate.longestGapMs)));
    }
    if (QTest::currentDataTag() == QByteArray("slow camera")) {
        const Rate slow = RateOf(FramesOf(m_index->RecordingsOf(1)));
        QVERIFY2(slow.fps > 4.0 && slow.fps < 5.5, qPrintable(QString("%1 fps").arg(slow.fps)));
    }
    if (QTest::currentDataTag() == QByteArray("stalling camera")) {
        // Its cell was told: lost, then live again.
        bool lost = false, back = false;
        for (const QList<QVariant>& change : states) {
            if (change.at(0).toInt() != 2)
                continue;
            const auto state = change.at(1).value<CameraState>();
            lost = lost || state == CameraState::Lost;
            back = back || (lost && state == CameraState::Live);
        }
        QVERIFY(lost && back);
    }
}

void TestRecordingSession::snapshotOfEveryCamera()
{
    QVERIFY(m_session->Start(PlanFor("pattern;pattern,size=640x360", m_dir->path())));
    QSignalSpy saved(m_session.get(), &RecordingSession::snapshotSaved);
    QTRY_VERIFY(m_session->LiveCameraCount() == 2);
    m_session->RequestSnapshot();
    QTRY_COMPARE(saved.count(), 2);
    for (const QList<QVariant>& s : saved) {
        QVERIFY(s.at(2).toBool());
        const cv::Mat jpeg = cv::imread(s.at(1).toString().toStdString());
        QCOMPARE(jpeg.cols, 320);
        QCOMPARE(jpeg.rows, 240);
        QVERIFY(RedLabelPixels(jpeg) > 150); // labelled, as the recording
        if (s.at(1).toString().endsWith("#2.jpg")) {
            // The 16:9 camera between black bars: black in the JPEG's own range.
            const cv::Vec3b bar = jpeg.at<cv::Vec3b>(5, 160);
            QVERIFY2(bar[0] < 10 && bar[1] < 10 && bar[2] < 10,
                     qPrintable(QString("%1 %2 %3").arg(bar[0]).arg(bar[1]).arg(bar[2])));
        }
    }
    QCOMPARE(m_index->Snapshots().size(), size_t(2));
    QTest::qWait(500);
    QCOMPARE(saved.count(), 2); // once per request
    // And again, a second later: every request is served, not only a run's first.
    QTest::qWait(600);
    m_session->RequestSnapshot();
    QTRY_COMPARE(saved.count(), 4);
    for (int i = 2; i < 4; ++i)
        QVERIFY(saved.at(i).at(2).toBool());
    QCOMPARE(m_index->Snapshots().size(), size_t(4));
}

void TestRecordingSession::previewsNeverQueueUp()
{
    QVERIFY(m_session->Start(PlanFor("pattern", m_dir->path())));
    QSignalSpy ready(m_session.get(), &RecordingSession::previewReady);
    m_session->SetPreviewSize(0, 160, 120);
    QVERIFY(ready.wait(5000));
    QTest::qWait(1000); // nobody takes it: no more notices, no more pictures made
    QCOMPARE(ready.count(), 1);
    auto picture = m_session->TakePreview(0);
    QVERIFY(picture);
    QCOMPARE(picture->width, 160);
    QCOMPARE(picture->height, 120);
    QVERIFY(ready.wait(2000));

    // A hidden window wants none.
    m_session->SetPreviewEnabled(false);
    m_session->TakePreview(0);
    QTest::qWait(300);
    const int before = ready.count();
    m_session->TakePreview(0);
    QTest::qWait(800);
    QCOMPARE(ready.count(), before);
}

void TestRecordingSession::networkCameraComesBackInANewFile()
{
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        QSKIP("ffmpeg is not installed");
    const int port = FreeLoopbackPort();
    const QStringList serve = {"-nostdin", "-v", "error", "-re", "-f", "lavfi", "-i",
                               "testsrc2=size=640x480:rate=25", "-c:v", "mjpeg", "-q:v", "6", "-f", "mpjpeg",
                               "-listen", "1", QString("http://127.0.0.1:%1/").arg(port)};
    QProcess server;
    server.start(ffmpeg, serve);
    QVERIFY(server.waitForStarted());
    QTest::qWait(500); // listening

    QSignalSpy states(m_session.get(), &RecordingSession::cameraStateChanged);
    QVERIFY(m_session->Start(PlanFor("http://127.0.0.1:" + std::to_string(port) + "/", m_dir->path())));
    QTRY_VERIFY_WITH_TIMEOUT(m_session->LiveCameraCount() == 1, 8000);
    QTest::qWait(2000);

    // The server goes away, and comes back a second later. The camera is
    // retried 1, 2, 4 s after it was lost, then every 5 s.
    ::kill(pid_t(server.processId()), SIGKILL);
    QVERIFY(server.waitForFinished(5000));
    QTRY_VERIFY_WITH_TIMEOUT(m_session->State(0) == CameraState::Lost, 4000);
    QCOMPARE(m_index->Recordings().size(), size_t(1));
    QTRY_VERIFY(m_index->Recordings().front().finished); // its file is finished at once
    QTest::qWait(1000);
    server.start(ffmpeg, serve);
    QVERIFY(server.waitForStarted());
    QElapsedTimer back;
    back.start();
    QTRY_VERIFY_WITH_TIMEOUT(m_index->Recordings().size() == 2, 8000);
    QVERIFY2(back.elapsed() <= 3000, qPrintable(QString("resumed %1 ms after the server").arg(back.elapsed())));
    QTRY_COMPARE(m_session->State(0), CameraState::Live); // told through the event loop
    QTest::qWait(1500);
    StopAndWait();
    server.kill();
    server.waitForFinished(5000);

    const auto recordings = m_index->Recordings();
    QCOMPARE(recordings.size(), size_t(2));
    QVERIFY(recordings[0].path != recordings[1].path);
    QVERIFY(recordings[1].startMs > recordings[0].endMs); // named and indexed from when it resumed
    for (const auto& r : recordings) {
        QVERIFY(r.finished);
        QVERIFY(ProbeVideo(r.path).durationSec > 0.5);
    }
    bool lost = false;
    for (const QList<QVariant>& change : states)
        lost = lost || change.at(1).value<CameraState>() == CameraState::Lost;
    QVERIFY(lost);
}

QTEST_GUILESS_MAIN(TestRecordingSession)
#include "TestRecordingSession.moc"
