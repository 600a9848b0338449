// Playing recordings of frame-stamped synthetic cameras through the catalogue
// of their index: a seek shows the frame captured at that moment, segment
// boundaries neither repeat nor skip a frame, speeds hold, four cameras stay
// together, files being written and files cut by a crash play; and the same
// on recordings the engine is making right now.
#include "StampedCamera.h"
#include "TempDir.h"
#include "capture/DeviceList.h"
#include "index/IndexWorker.h"
#include "media/Mp4Index.h"
#include "playback/PlaybackGroup.h"
#include "playback/RecordingCatalog.h"
#include "recording/IndexWorkerSink.h"
#include "recording/RecordingSession.h"

#include <QSignalSpy>
#include <QtTest>

#include <cstdio>
#include <thread>

using namespace std::chrono;

namespace {

constexpr int64_t kFrameMs = 40;
// A day's recordings start here (local time does not matter to the player).
constexpr int64_t kDayMs = 1718000000000;

// A steady clock the test moves by hand, so that what is shown at each moment
// does not depend on how loaded the machine is.
struct ManualClock
{
    PlaybackGroup::Steady::time_point now = PlaybackGroup::Steady::time_point(hours(1000));
    std::function<PlaybackGroup::Steady::time_point()> Function()
    {
        return [this] { return now; };
    }
};

struct Shown
{
    CameraShows shows = CameraShows::NoRecording;
    int64_t number = -1;
    int64_t captureMs = 0;
};

Shown ShownBy(const PlaybackGroup::CameraView& view)
{
    Shown shown;
    shown.shows = view.view.shows;
    if (view.view.shows == CameraShows::Picture)
        PictureStamp(view.view.frame.get(), shown.number, shown.captureMs);
    return shown;
}

// Presents until every camera knows what it shows.
PlaybackGroup::Presentation Settle(PlaybackGroup& group)
{
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        PlaybackGroup::Presentation p = group.Present();
        bool settled = !p.waiting;
        for (const auto& c : p.cameras)
            settled = settled && c.view.ready && c.view.shows != CameraShows::Loading;
        if (settled || waited.elapsed() > 10000)
            return p;
        std::this_thread::sleep_for(milliseconds(2));
    }
}

std::vector<RecordingFile> FilesOf(RecordingCatalog& catalog, int camera)
{
    return catalog.Recordings(camera, kDayMs - 3600000, kDayMs + 3600000);
}

} // namespace

class TestPlaybackGroup : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void seekShowsTheFrameCapturedThen_data();
    void seekShowsTheFrameCapturedThen();
    void boundariesNeitherRepeatNorSkip_data();
    void boundariesNeitherRepeatNorSkip();
    void stepsOneFrameAcrossFiles();
    void stepsBackWithEveryCamera_data();
    void stepsBackWithEveryCamera();
    void speedsPlayRecordedSecondsPerSecond_data();
    void speedsPlayRecordedSecondsPerSecond();
    void fourCamerasStayTogether();
    void fileBeingWrittenPlaysToItsLastFrame();
    void mp4BeingWrittenPlaysToItsLastFragment();
    void playsOnlyTheStretchesAsked();
    void recordingsTheEngineIsMaking();

  private:
    void Use(PlaybackGroup& group, const std::vector<int>& cameras);

    std::unique_ptr<TempDir> m_dir;
    CVideoDb m_db;
    std::vector<std::unique_ptr<StampedCamera>> m_cameras;
    RecordingCatalog m_catalog;
};

// Four cameras, each frame due every 40 ms from its own phase:
//   1: four files of 10 s, finished.
//   2: the same, its second file cut by a crash (no AVI index, "writing").
//   3: lost for 5 s after 12 s (two files with a gap), frames missing here
//      and there, and its last file deleted from disk.
//   4: 30 s in files of 10 s, the last one still open (being written).
//   5: 30 s in MP4 files of 10 s, finished (frames at their own times).
void TestPlaybackGroup::initTestCase()
{
    m_dir = std::make_unique<TempDir>();
    const std::string db = m_dir->file("video.db");
    QVERIFY(m_db.Open(db));
    QCOMPARE(int(m_db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
    const int64_t phases[] = {0, 17, 29, 11, 23};
    for (int camera = 1; camera <= 5; ++camera)
        m_cameras.push_back(
            std::make_unique<StampedCamera>(m_dir->path(), camera, kDayMs + phases[camera - 1], 25, &m_db));

    QVERIFY(m_cameras[0]->RecordSegments(kDayMs + 40000, 10000));
    QVERIFY(m_cameras[0]->EndFile());

    StampedCamera& two = *m_cameras[1];
    QVERIFY(two.RecordSegments(kDayMs + 10000, 10000));
    QVERIFY(two.EndFile());
    QVERIFY(two.RecordUntil(kDayMs + 20000));
    QVERIFY(two.EndFile(WrittenAs::Crashed));
    QVERIFY(two.RecordSegments(kDayMs + 40000, 10000));
    QVERIFY(two.EndFile());

    StampedCamera& three = *m_cameras[2];
    three.Skip(40, 41);
    three.Skip(100, 120);
    three.Skip(425, 550); // lost after 17 s, back 5 s later
    QVERIFY(three.RecordUntil(kDayMs + 17000));
    QVERIFY(three.EndFile());
    QVERIFY(three.RecordUntil(kDayMs + 30000));
    QVERIFY(three.EndFile());
    QVERIFY(three.RecordUntil(kDayMs + 40000));
    QVERIFY(three.EndFile());
    QVERIFY(std::remove(three.Files().back().path.c_str()) == 0);

    QVERIFY(m_cameras[3]->RecordSegments(kDayMs + 30000, 10000));
    m_cameras[3]->Flush();

    m_cameras[4]->SetContainer(Container::Mp4);
    QVERIFY(m_cameras[4]->RecordSegments(kDayMs + 30000, 10000));
    QVERIFY(m_cameras[4]->EndFile());
    QVERIFY(m_catalog.Open(db));
}

void TestPlaybackGroup::cleanupTestCase()
{
    m_catalog.Close();
    m_cameras.clear();
    m_db.Close();
    m_dir.reset();
}

void TestPlaybackGroup::Use(PlaybackGroup& group, const std::vector<int>& cameras)
{
    group.SetCameras(cameras);
    for (int camera : cameras)
        group.SetRecordings(camera, FilesOf(m_catalog, camera));
}

void TestPlaybackGroup::seekShowsTheFrameCapturedThen_data()
{
    QTest::addColumn<int>("camera");
    QTest::addColumn<int>("atMs"); // after kDayMs
    QTest::addColumn<int>("shows");
    const int picture = int(CameraShows::Picture);
    QTest::newRow("first frame") << 1 << 0 << picture;
    QTest::newRow("mid file") << 1 << 4321 << picture;
    QTest::newRow("last ms of a file") << 1 << 9999 << picture;
    QTest::newRow("first ms of the next") << 1 << 10000 << picture;
    QTest::newRow("last frame of all") << 1 << 39990 << picture;
    QTest::newRow("cut file") << 2 << 15555 << picture;
    QTest::newRow("just after a cut file") << 2 << 20030 << picture;
    QTest::newRow("held over a lost frame") << 3 << 1630 << picture;
    QTest::newRow("held over a second") << 3 << 4700 << picture;
    QTest::newRow("file being written") << 4 << 28765 << picture;
    QTest::newRow("before any recording") << 1 << -5000 << int(CameraShows::NoRecording);
    QTest::newRow("camera lost") << 3 << 19000 << int(CameraShows::NoRecording);
    QTest::newRow("after the end") << 1 << 45000 << int(CameraShows::NoRecording);
    QTest::newRow("file missing") << 3 << 35000 << int(CameraShows::Missing);
}

void TestPlaybackGroup::seekShowsTheFrameCapturedThen()
{
    QFETCH(int, camera);
    QFETCH(int, atMs);
    QFETCH(int, shows);
    PlaybackGroup group;
    Use(group, {camera});
    const int64_t t = kDayMs + atMs;
    // From far away, from just after and from just before.
    for (const int64_t from : {kDayMs + 60000, t + 3000, t - 200}) {
        group.Seek(from);
        Settle(group);
        group.Seek(t);
        const PlaybackGroup::Presentation p = Settle(group);
        QCOMPARE(p.positionMs, t);
        const Shown shown = ShownBy(p.cameras.at(0));
        QCOMPARE(int(shown.shows), shows);
        if (shows != int(CameraShows::Picture))
            continue;
        const StampedCamera::Frame* expected = m_cameras[size_t(camera - 1)]->FrameAt(t);
        QVERIFY(expected);
        QCOMPARE(shown.number, expected->number);
        if (t - expected->captureMs < kFrameMs) // not held over frames the camera lost
            QVERIFY2(t - shown.captureMs >= 0 && t - shown.captureMs < kFrameMs,
                     qPrintable(QString("shown %1 ms after capture").arg(t - shown.captureMs)));
    }
}

void TestPlaybackGroup::boundariesNeitherRepeatNorSkip_data()
{
    QTest::addColumn<int>("camera");
    QTest::addColumn<int>("boundaryMs");
    QTest::addColumn<double>("speed");
    QTest::newRow("finished to finished") << 1 << 10000 << 1.0;
    QTest::newRow("finished to cut") << 2 << 10017 << 1.0;
    QTest::newRow("cut to finished") << 2 << 20017 << 1.0;
    QTest::newRow("two boundaries at 4x") << 1 << 20000 << 4.0;
    QTest::newRow("MP4 finished to finished") << 5 << 10023 << 1.0;
    QTest::newRow("MP4 two boundaries at 4x") << 5 << 10023 << 4.0;
}

// Playing on a clock moved by hand in 10 ms steps: every frame recorded around
// the boundary is shown, once, in order.
void TestPlaybackGroup::boundariesNeitherRepeatNorSkip()
{
    QFETCH(int, camera);
    QFETCH(int, boundaryMs);
    QFETCH(double, speed);
    ManualClock clock;
    PlaybackGroup group(clock.Function());
    Use(group, {camera});
    const int64_t from = kDayMs + boundaryMs - 1500;
    const int64_t to = kDayMs + boundaryMs + (speed > 1 ? 11500 : 1500);
    group.Seek(from);
    group.SetSpeed(speed);
    group.Play();
    std::vector<int64_t> shown;
    for (int64_t position = from; position < to;) {
        const PlaybackGroup::Presentation p = Settle(group);
        QVERIFY(!p.waiting);
        position = p.positionMs;
        const Shown s = ShownBy(p.cameras.at(0));
        QCOMPARE(int(s.shows), int(CameraShows::Picture));
        if (shown.empty() || shown.back() != s.number)
            shown.push_back(s.number);
        clock.now += milliseconds(10);
    }
    std::vector<int64_t> recorded;
    for (const StampedCamera::Frame& f : m_cameras[size_t(camera - 1)]->Frames())
        if (f.number >= shown.front() && f.number <= shown.back())
            recorded.push_back(f.number);
    QVERIFY(shown.front() <= m_cameras[size_t(camera - 1)]->FrameAt(from)->number);
    QVERIFY(shown.size() >= size_t((to - from) / kFrameMs));
    QCOMPARE(shown, recorded);
}

void TestPlaybackGroup::stepsOneFrameAcrossFiles()
{
    PlaybackGroup group;
    Use(group, {2});
    group.Seek(kDayMs + 19900);
    std::vector<int64_t> numbers{ShownBy(Settle(group).cameras.at(0)).number};
    for (int i = 0; i < 6; ++i) {
        group.StepForward();
        numbers.push_back(ShownBy(Settle(group).cameras.at(0)).number);
    }
    for (int i = 0; i < 6; ++i) {
        group.StepBackward();
        numbers.push_back(ShownBy(Settle(group).cameras.at(0)).number);
    }
    QVERIFY(!group.IsPlaying());
    const int64_t first = numbers.front();
    QCOMPARE(numbers,
             (std::vector<int64_t>{first, first + 1, first + 2, first + 3, first + 4, first + 5, first + 6,
                                   first + 5, first + 4, first + 3, first + 2, first + 1, first}));
}

// The 2x2 view paused: stepping back keeps every camera on a picture of the
// moment stepped to (their frames lie 11-29 ms off the first camera's), just
// as stepping forward does.
void TestPlaybackGroup::stepsBackWithEveryCamera_data()
{
    QTest::addColumn<std::vector<int>>("cameras");
    QTest::newRow("AVI") << std::vector<int>{1, 2, 4};
    QTest::newRow("AVI and MP4 side by side") << std::vector<int>{1, 5, 4};
}

void TestPlaybackGroup::stepsBackWithEveryCamera()
{
    QFETCH(std::vector<int>, cameras);
    PlaybackGroup group;
    Use(group, cameras);
    group.Seek(kDayMs + 25000);
    Settle(group);
    for (const int direction : {-1, -1, -1, +1, -1, +1, +1}) {
        if (direction < 0)
            group.StepBackward();
        else
            group.StepForward();
        const PlaybackGroup::Presentation p = Settle(group);
        for (const auto& c : p.cameras) {
            const Shown s = ShownBy(c);
            QVERIFY2(s.shows == CameraShows::Picture, qPrintable(QString("camera %1 shows %2 at +%3 ms")
                                                                     .arg(c.camera)
                                                                     .arg(int(s.shows))
                                                                     .arg(p.positionMs - kDayMs)));
            QCOMPARE(s.number, m_cameras[size_t(c.camera - 1)]->FrameAt(p.positionMs)->number);
        }
    }
}

void TestPlaybackGroup::speedsPlayRecordedSecondsPerSecond_data()
{
    QTest::addColumn<int>("camera");
    QTest::addColumn<double>("speed");
    QTest::newRow("16x") << 1 << 16.0;
    QTest::newRow("half") << 1 << 0.5;
    QTest::newRow("MP4 16x") << 5 << 16.0;
}

// On the real clock: the recorded time the pictures shown cover, per second
// of wall time.
void TestPlaybackGroup::speedsPlayRecordedSecondsPerSecond()
{
    QFETCH(int, camera);
    QFETCH(double, speed);
    PlaybackGroup group;
    Use(group, {camera});
    group.Seek(kDayMs + 1000);
    Settle(group);
    group.SetSpeed(speed);
    group.Play();
    QElapsedTimer wall;
    wall.start();
    int64_t firstCapture = -1, lastCapture = -1;
    qint64 firstWallNs = 0, lastWallNs = 0;
    while (wall.elapsed() < 1500) {
        const PlaybackGroup::Presentation p = group.Present();
        const Shown s = ShownBy(p.cameras.at(0));
        if (s.shows == CameraShows::Picture && s.captureMs != lastCapture) {
            if (firstCapture < 0) {
                firstCapture = s.captureMs;
                firstWallNs = wall.nsecsElapsed();
            }
            lastCapture = s.captureMs;
            lastWallNs = wall.nsecsElapsed();
        }
        std::this_thread::sleep_for(milliseconds(5));
    }
    const double rate = double(lastCapture - firstCapture) / ((lastWallNs - firstWallNs) / 1e6);
    std::printf("speed %.1f: %.3f recorded s per wall s\n", speed, rate);
    QVERIFY2(std::abs(rate / speed - 1) <= 0.05, qPrintable(QString("%1 s per s").arg(rate)));
}

// The 2x2 view: whatever happens, the pictures shown together were captured
// within one frame interval of each other and of the clock.
void TestPlaybackGroup::fourCamerasStayTogether()
{
    PlaybackGroup group;
    Use(group, {1, 2, 3, 4});
    QCOMPARE(group.Cameras(), (std::vector<int>{1, 2, 3, 4}));
    int checked = 0;
    const auto check = [&](const PlaybackGroup::Presentation& p) {
        int64_t low = INT64_MAX, high = INT64_MIN;
        for (const auto& c : p.cameras) {
            const Shown s = ShownBy(c);
            if (s.shows != CameraShows::Picture)
                continue;
            const StampedCamera::Frame* expected = m_cameras[size_t(c.camera - 1)]->FrameAt(p.positionMs);
            QVERIFY(expected);
            QCOMPARE(s.number, expected->number);
            if (p.positionMs - expected->captureMs >= kFrameMs)
                continue; // held over frames the camera lost
            QVERIFY2(p.positionMs - s.captureMs >= 0 && p.positionMs - s.captureMs < kFrameMs,
                     qPrintable(QString("camera %1: %2 ms").arg(c.camera).arg(p.positionMs - s.captureMs)));
            low = std::min(low, s.captureMs);
            high = std::max(high, s.captureMs);
        }
        if (low <= high) {
            QVERIFY2(high - low < kFrameMs, qPrintable(QString("%1 ms apart").arg(high - low)));
            ++checked;
        }
    };
    group.Seek(kDayMs + 2000);
    check(Settle(group));
    for (const double speed : {1.0, 8.0, 2.0}) {
        group.SetSpeed(speed);
        group.Play();
        QElapsedTimer wall;
        wall.start();
        while (wall.elapsed() < 700) {
            check(group.Present());
            std::this_thread::sleep_for(milliseconds(5));
        }
        group.Seek(group.PositionMs() - 3000);
    }
    group.Pause();
    for (const int at : {9990, 15000, 27000, 5000}) {
        group.Seek(kDayMs + at);
        check(Settle(group));
    }
    QVERIFY(checked > 100);
}

// The last file of camera 4 is open: playing reaches its last frame on disk
// and waits there (no end, no skipping), then goes on as the recorder writes
// more and into the next file once there is one.
void TestPlaybackGroup::fileBeingWrittenPlaysToItsLastFrame()
{
    StampedCamera& four = *m_cameras[3];
    QVERIFY(four.RecordUntil(kDayMs + 30500)); // the recorder writes on
    four.Flush();
    ManualClock clock;
    PlaybackGroup group(clock.Function());
    Use(group, {4});
    group.Seek(kDayMs + 29000);
    group.SetSpeed(4);
    group.Play();
    PlaybackGroup::Presentation p;
    for (int i = 0; i < 200; ++i) {
        clock.now += milliseconds(10);
        p = Settle(group);
        QVERIFY(!p.ended);
    }
    // Held at the newest frame on disk, still playing.
    QVERIFY(p.playing);
    QVERIFY(p.positionMs >= four.Frames().back().captureMs &&
            p.positionMs < four.Frames().back().captureMs + kFrameMs);
    QCOMPARE(ShownBy(p.cameras.at(0)).number, four.Frames().back().number);

    QVERIFY(four.RecordUntil(kDayMs + 32000));
    four.Flush();
    for (int i = 0; i < 100 && ShownBy(p.cameras.at(0)).number != four.Frames().back().number; ++i) {
        clock.now += milliseconds(10);
        p = Settle(group);
        QTest::qWait(5);
    }
    QCOMPARE(ShownBy(p.cameras.at(0)).number, four.Frames().back().number);

    QVERIFY(four.EndFile());
    QVERIFY(four.RecordUntil(kDayMs + 35000));
    four.Flush();
    group.SetRecordings(4, FilesOf(m_catalog, 4));
    int64_t last = -1;
    for (int i = 0; i < 300; ++i) {
        clock.now += milliseconds(10);
        p = Settle(group);
        const int64_t number = ShownBy(p.cameras.at(0)).number;
        QVERIFY(number == last || number == last + 1 || last < 0);
        last = number;
    }
    QCOMPARE(last, four.Frames().back().number);

    // Finished: playing stops at its end; a file recorded after that plays on.
    QVERIFY(four.EndFile());
    group.SetRecordings(4, FilesOf(m_catalog, 4));
    for (int i = 0; i < 300 && group.IsPlaying(); ++i) {
        clock.now += milliseconds(10);
        p = Settle(group);
    }
    QVERIFY(!group.IsPlaying());
    QCOMPARE(ShownBy(p.cameras.at(0)).number, four.Frames().back().number);
    QVERIFY(four.RecordUntil(kDayMs + 37000));
    QVERIFY(four.EndFile());
    group.SetRecordings(4, FilesOf(m_catalog, 4));
    group.Play();
    for (int i = 0; i < 300 && group.IsPlaying(); ++i) {
        clock.now += milliseconds(10);
        p = Settle(group);
    }
    QCOMPARE(ShownBy(p.cameras.at(0)).number, four.Frames().back().number);
}

// An MP4 being written has on disk the frames of its finished fragments:
// playing waits after the last of them, goes on as fragments land, and
// plays every frame, one after the other, to the end once the file is done.
void TestPlaybackGroup::mp4BeingWrittenPlaysToItsLastFragment()
{
    StampedCamera six(m_dir->path(), 6, kDayMs, 25, &m_db);
    six.SetContainer(Container::Mp4);
    QVERIFY(six.RecordUntil(kDayMs + 6000));
    const std::string path = six.Files().front().path;
    const auto lastOnDisk = [&] {
        Mp4Index index;
        if (index.Open(path) != MediaIndex::OpenResult::Opened || index.SlotCount() == 0)
            return int64_t(-1);
        return kDayMs + index.SlotOffsetMs(index.SlotCount() - 1);
    };
    const int64_t held = lastOnDisk();
    QVERIFY2(held > kDayMs + 3000 && held < kDayMs + 6000, qPrintable(QString::number(held - kDayMs)));

    ManualClock clock;
    PlaybackGroup group(clock.Function());
    Use(group, {6});
    group.Seek(kDayMs + 2000);
    group.SetSpeed(4);
    group.Play();
    PlaybackGroup::Presentation p;
    for (int i = 0; i < 200; ++i) {
        clock.now += milliseconds(10);
        p = Settle(group);
        QVERIFY(!p.ended);
    }
    QVERIFY(p.playing);
    QCOMPARE(ShownBy(p.cameras.at(0)).captureMs, held);

    QVERIFY(six.RecordUntil(kDayMs + 9000));
    const int64_t grown = lastOnDisk();
    QVERIFY(grown > held);
    for (int i = 0; i < 200 && ShownBy(p.cameras.at(0)).captureMs != grown; ++i) {
        clock.now += milliseconds(10);
        p = Settle(group);
        QTest::qWait(5);
    }
    QCOMPARE(ShownBy(p.cameras.at(0)).captureMs, grown);

    QVERIFY(six.EndFile());
    group.SetRecordings(6, FilesOf(m_catalog, 6));
    int64_t last = ShownBy(p.cameras.at(0)).number;
    for (int i = 0; i < 400 && group.IsPlaying(); ++i) {
        clock.now += milliseconds(10);
        p = Settle(group);
        const int64_t number = ShownBy(p.cameras.at(0)).number;
        QVERIFY2(number == last || number == last + 1,
                 qPrintable(QString("%1 after %2").arg(number).arg(last)));
        last = number;
    }
    QVERIFY(!group.IsPlaying());
    QCOMPARE(last, six.Frames().back().number);
}

void TestPlaybackGroup::playsOnlyTheStretchesAsked()
{
    ManualClock clock;
    PlaybackGroup group(clock.Function());
    Use(group, {1});
    group.SetPlaylist(
        {{kDayMs + 5000, kDayMs + 6000}, {kDayMs + 20000, kDayMs + 20500}, {kDayMs + 5500, kDayMs + 7000}});
    group.Seek(kDayMs);
    group.SetSpeed(2);
    group.Play();
    std::vector<std::pair<int64_t, int64_t>> runs; // shown stretches of capture time
    for (int i = 0; i < 300 && group.IsPlaying(); ++i) {
        const Shown s = ShownBy(Settle(group).cameras.at(0));
        if (s.shows == CameraShows::Picture) {
            if (runs.empty() || s.captureMs - runs.back().second > kFrameMs)
                runs.push_back({s.captureMs, s.captureMs});
            runs.back().second = s.captureMs;
        }
        clock.now += milliseconds(10);
    }
    QVERIFY(!group.IsPlaying());
    QCOMPARE(runs.size(), size_t(2));
    QCOMPARE(runs[0].first, kDayMs + 5000);
    QVERIFY(runs[0].second >= kDayMs + 7000 - kFrameMs && runs[0].second <= kDayMs + 7000);
    QCOMPARE(runs[1].first, kDayMs + 20000);
    QVERIFY(runs[1].second >= kDayMs + 20500 - kFrameMs && runs[1].second <= kDayMs + 20500);
}

// The engine itself records two synthetic cameras into 2-second files with
// its index: while it is still recording, a seek anywhere shows the frame
// captured then, and playing crosses its segment boundaries frame by frame.
void TestPlaybackGroup::recordingsTheEngineIsMaking()
{
    qRegisterMetaType<CameraState>();
    qRegisterMetaType<WriteProblem>();
    qRegisterMetaType<RecordingEnd>();
    TempDir dir;
    IndexWorker::Options options;
    options.dbPath = dir.file("video.db");
    options.recordFolder = dir.path();
    options.startupCheck = StartupCheck::Skip;
    IndexWorker worker(options);
    worker.Start();
    IndexWorkerSink sink(worker);

    setenv("TORVANE_SOURCES", "pattern@25;pattern@25", 1);
    RecordingSession session(&sink);
    RecordingSession::Plan plan;
    const std::vector<DeviceEntry> devices = ListDevices();
    for (size_t i = 0; i < devices.size(); ++i)
        plan.cameras.push_back({int(i), devices[i], {}});
    plan.recordFolder = dir.path();
    plan.segmentLength = seconds(2);
    QVERIFY(session.Start(plan));
    QTest::qWait(6500);
    QVERIFY(worker.WaitIdle(milliseconds(5000)));

    RecordingCatalog catalog;
    QVERIFY(catalog.Open(options.dbPath));
    QCOMPARE(catalog.Cameras(), (std::vector<int>{1, 2}));
    const int64_t now = NowUnixMs();
    // The file being written reaches as far as the writer has handed its
    // frames to the OS (once a second).
    std::vector<RecordingFile> files;
    QTRY_VERIFY_WITH_TIMEOUT((files = catalog.Recordings(1, now - 60000, now + 60000),
                              files.size() >= 3 && files.back().endMs - files.back().startMs >= 300),
                             3000);
    QCOMPARE(int(files.back().state), int(RecordingState::Writing));

    PlaybackGroup group;
    group.SetCameras({1, 2});
    group.SetRecordings(1, files);
    const std::vector<RecordingFile> second = catalog.Recordings(2, now - 60000, now + 60000);
    group.SetRecordings(2, second);
    const int64_t start = files.front().startMs;
    for (const int64_t t : {start + 500, files[1].startMs - 1, files[1].startMs, files.back().endMs - 200}) {
        group.Seek(t);
        const PlaybackGroup::Presentation p = Settle(group);
        for (const auto& c : p.cameras) {
            const Shown s = ShownBy(c);
            // The second camera may have started a little later.
            if (c.camera == 2 && (t < second.front().startMs || t >= second.back().endMs))
                continue;
            QCOMPARE(int(s.shows), int(CameraShows::Picture));
            // The engine's wall clock is read to the millisecond per frame.
            QVERIFY2(std::abs(t - s.captureMs) < kFrameMs + 5,
                     qPrintable(QString("camera %1: %2 ms").arg(c.camera).arg(t - s.captureMs)));
        }
    }

    // Frame by frame over the first boundary, as the camera numbered them.
    group.Seek(files[1].startMs - 400);
    std::vector<int64_t> numbers;
    for (int i = 0; i < 20; ++i) {
        numbers.push_back(ShownBy(Settle(group).cameras.at(0)).number);
        group.StepForward();
    }
    session.Stop();
    QSignalSpy ended(&session, &RecordingSession::recordingEnded);
    QVERIFY(ended.wait(15000));
    worker.Stop(milliseconds(5000));
    unsetenv("TORVANE_SOURCES");
    std::vector<int64_t> recorded;
    for (const RecordingFile& f : files) {
        RecordingDecoder decoder;
        QCOMPARE(int(decoder.Open(f.path)), int(RecordingDecoder::OpenResult::Opened));
        RecordingDecoder::Picture picture;
        while (decoder.Next(picture) == RecordingDecoder::Step::Picture) {
            int64_t number = -1, captureMs = 0;
            QVERIFY(PictureStamp(picture.frame.get(), number, captureMs));
            if (number >= numbers.front() && number <= numbers.back())
                recorded.push_back(number);
        }
    }
    QCOMPARE(numbers, recorded);
}

QTEST_GUILESS_MAIN(TestPlaybackGroup)
#include "TestPlaybackGroup.moc"
