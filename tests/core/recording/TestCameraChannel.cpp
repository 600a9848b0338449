// One camera's channel on a manual clock: losses, reopening, cameras whose
// pictures never decode, and segment cuts, minutes of them in moments and the
// same way every time.
#include "FakeRecordingIndex.h"
#include "FrameStampDecoder.h"
#include "ManualClock.h"
#include "NativeRecordingCheck.h"
#include "NetworkCameraStream.h"
#include "RecordingChecks.h"
#include "RtspTestServer.h"
#include "ScriptedCamera.h"
#include "StampedStream.h"
#include "TempDir.h"
#include "UnwritableFolder.h"
#include "VideoProbe.h"
#include "media/RecordingName.h"
#include "recording/CameraChannel.h"

#include <QDateTime>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QtTest>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>
#include <thread>

using namespace std::chrono;

namespace {

// What the channel reports, with the clock's time of each report.
class RecordingHost : public ICameraChannelHost
{
  public:
    explicit RecordingHost(ManualClock& clock) : m_clock(clock) {}

    struct StateChange
    {
        CameraState state;
        int64_t atMs; // clock time of the report
    };

    void OnCameraState(int, CameraState state, int64_t) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_states.push_back({state, m_clock.ElapsedMs()});
    }
    // A slow user of pictures, when given a delay: a busy GUI, a picture
    // decoded on a machine short of CPU.
    void OnPreviewReady(int) override
    {
        ++m_previews;
        std::this_thread::sleep_for(milliseconds(m_previewDelayMs.load()));
    }
    void SetPreviewDelay(int ms) { m_previewDelayMs.store(ms); }
    int Previews() const { return m_previews.load(); }
    void OnFileStarted(int, const std::string&) override {}
    void OnFileFinished(int, const FinishedFile& file) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_finished.push_back(file);
    }
    void OnWriteProblem(int, WriteProblem problem, const std::string&) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_problems.push_back({problem, m_clock.ElapsedMs()});
    }
    void OnSnapshotSaved(int, const std::string&, bool) override {}
    void OnMotion(int, bool, int64_t, int64_t) override {}
    void OnChannelEnded(int) override {}

    std::vector<StateChange> States() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_states;
    }
    struct Problem
    {
        WriteProblem problem;
        int64_t atMs;
    };
    std::vector<Problem> Problems() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_problems;
    }
    std::vector<FinishedFile> Finished() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_finished;
    }

  private:
    ManualClock& m_clock;
    std::atomic<int> m_previewDelayMs{0};
    std::atomic<int> m_previews{0};
    mutable std::mutex m_mutex;
    std::vector<StateChange> m_states;
    std::vector<FinishedFile> m_finished;
    std::vector<Problem> m_problems;
};

DeviceEntry ScriptedDevice()
{
    DeviceEntry device;
    device.source.kind = SourceSpec::Kind::Url;
    device.source.location = "scripted:0";
    device.source.name = "Scripted";
    return device;
}

} // namespace

class TestCameraChannel : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();
    void reopenStartsOverOnceTheCameraWasLiveAgain();
    void cameraWithoutPicturesIsLost_data();
    void cameraWithoutPicturesIsLost();
    void segmentsCutWithoutLosingAFrame();
    void unwritableFolderIsToldOnceAndTriedAgain();
    void highQualityKeepsTheCamerasPicture_data();
    void highQualityKeepsTheCamerasPicture();
    void nativeFilesHoldEveryPacketOnce_data();
    void nativeFilesHoldEveryPacketOnce();
    void slowPicturesNeverCostAStoredPacket();
    void unwatchedNativeSnapshotIsOfTheMoment();
    void motionComesFromTheDetectionStream_data();
    void motionComesFromTheDetectionStream();

  private:
    // A channel of the scripted camera, started.
    void StartChannel(CameraScript script, std::chrono::seconds segment = std::chrono::seconds(15 * 60),
                      const std::string& folder = {}, RecordingQuality quality = RecordingQuality::Standard);
    void StopChannel();
    // A 640x360 stamped stream of 30 s served at /main as a network camera;
    // null when it cannot be (the reason is logged). source: the stream's file.
    std::unique_ptr<RtspTestServer> ServeCamera(std::string& source);
    // A 原始 channel of the served camera, its files in folder.
    ChannelConfig NativeCamera(const RtspTestServer& rtsp, const std::string& folder, MotionDetection motion);

    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<ScriptedCameras> m_cameras;
    std::unique_ptr<FakeRecordingIndex> m_index;
    std::unique_ptr<RecordingHost> m_host;
    std::unique_ptr<CameraChannel> m_channel;
};

void TestCameraChannel::init()
{
    m_dir = std::make_unique<TempDir>();
    m_clock = std::make_unique<ManualClock>(1);
    m_cameras = std::make_unique<ScriptedCameras>(*m_clock);
    m_index = std::make_unique<FakeRecordingIndex>();
    m_host = std::make_unique<RecordingHost>(*m_clock);
}

void TestCameraChannel::cleanup()
{
    StopChannel();
    m_host.reset();
    m_index.reset();
    m_cameras.reset();
    m_clock.reset();
    m_dir.reset();
}

void TestCameraChannel::StartChannel(CameraScript script, std::chrono::seconds segment,
                                     const std::string& folder, RecordingQuality quality)
{
    m_cameras->SetScript(std::move(script));
    ChannelConfig config;
    config.device = ScriptedDevice();
    config.recordFolder = folder.empty() ? m_dir->path() : folder;
    config.segmentLength = segment;
    config.index = m_index.get();
    config.clock = m_clock.get();
    config.openSource = m_cameras->Opener();
    config.fileThread = FileThread::Caller;
    config.motion.detection = MotionDetection::Off;
    config.quality = quality;
    m_channel = std::make_unique<CameraChannel>(std::move(config), *m_host);
    m_channel->Start();
    QVERIFY(m_clock->Settle());
}

void TestCameraChannel::StopChannel()
{
    if (!m_channel)
        return;
    m_channel->RequestStop();
    m_channel->Join();
    m_channel.reset();
}

std::unique_ptr<RtspTestServer> TestCameraChannel::ServeCamera(std::string& source)
{
    NetworkCameraStream stream;
    stream.frames = 30 * NetworkCameraStream::kFps;
    source = m_dir->file("camera.mkv");
    std::string errors;
    if (!stream.Write(source, &errors)) {
        qWarning("%s", errors.c_str());
        return nullptr;
    }
    auto rtsp =
        std::make_unique<RtspTestServer>(std::vector<std::pair<std::string, std::string>>{{"/main", source}});
    if (!rtsp->Start()) {
        qWarning("%s", qPrintable(rtsp->Errors()));
        return nullptr;
    }
    return rtsp;
}

ChannelConfig TestCameraChannel::NativeCamera(const RtspTestServer& rtsp, const std::string& folder,
                                              MotionDetection motion)
{
    ChannelConfig config;
    config.device.source.kind = SourceSpec::Kind::Url;
    config.device.source.location = rtsp.Url("/main").toStdString();
    config.device.source.name = "camera";
    config.recordFolder = folder;
    config.index = m_index.get();
    config.fileThread = FileThread::Caller;
    config.motion.detection = motion;
    config.quality = RecordingQuality::Native;
    return config;
}

void TestCameraChannel::reopenStartsOverOnceTheCameraWasLiveAgain()
{
    // Like "pattern,pause=5/10" unplugged while silent: frames and opens only
    // in the first 5 s of every 10.
    CameraScript script;
    script.opens = [](int64_t ms) { return ms % 10000 < 5000; };
    script.delivers = script.opens;
    StartChannel(script);
    QVERIFY(m_clock->Advance(seconds(40)));

    std::vector<int64_t> losses;
    for (const RecordingHost::StateChange& change : m_host->States())
        if (change.state == CameraState::Lost)
            losses.push_back(change.atMs);
    QCOMPARE(losses.size(), size_t(4)); // 2 s after the end of each stretch
    const std::vector<int64_t> attempts = m_cameras->OpenAttempts(0);
    for (int64_t lost : losses) {
        // The first try after every loss comes a second later, however many
        // losses came before: the camera delivered in between.
        const auto next = std::upper_bound(attempts.begin(), attempts.end(), lost);
        QVERIFY2(next != attempts.end(), qPrintable(QString::number(lost)));
        QVERIFY2(*next - lost >= 1000 && *next - lost <= 1050,
                 qPrintable(QStringLiteral("lost at %1 ms, tried again at %2 ms").arg(lost).arg(*next)));
    }
    // Each stretch of footage went to a file of its own.
    QCOMPARE(m_index->Recordings().size(), size_t(4));
}

void TestCameraChannel::cameraWithoutPicturesIsLost_data()
{
    QTest::addColumn<int>("decodesUntilMs"); // -1: never
    QTest::addColumn<int>("lostAtMs");       // when the loss is reported
    QTest::addColumn<int>("files");
    QTest::newRow("never a picture") << -1 << 3000 << 0;
    QTest::newRow("pictures that stop decoding") << 5000 << 8000 << 1;
}

void TestCameraChannel::cameraWithoutPicturesIsLost()
{
    QFETCH(int, decodesUntilMs);
    QFETCH(int, lostAtMs);
    QFETCH(int, files);
    // Connected, frames arriving, but nothing decodes (a server sending
    // garbage): that is no camera to record.
    CameraScript script;
    script.decodes = [decodesUntilMs](int64_t ms) { return ms < decodesUntilMs; };
    StartChannel(script);
    QVERIFY(m_clock->Advance(seconds(12)));

    const std::vector<RecordingHost::StateChange> states = m_host->States();
    QVERIFY(!states.empty());
    const bool everLive = std::any_of(states.begin(), states.end(),
                                      [](const auto& change) { return change.state == CameraState::Live; });
    QCOMPARE(everLive, decodesUntilMs > 0);
    const auto lost = std::find_if(states.begin(), states.end(),
                                   [](const auto& change) { return change.state == CameraState::Lost; });
    QVERIFY(lost != states.end());
    QVERIFY2(std::abs(lost->atMs - lostAtMs) <= 100, qPrintable(QString::number(lost->atMs)));
    // It is closed and tried again with the back-off.
    QVERIFY(m_cameras->OpenAttempts(0).size() >= 2);
    QCOMPARE(int(m_index->Recordings().size()), files);
    StopChannel();
    // Nothing half-made is left behind.
    QCOMPARE(int(QDir(QString::fromStdString(m_dir->path())).entryList({"*.avi"}, QDir::Files).size()),
             files);
}

void TestCameraChannel::segmentsCutWithoutLosingAFrame()
{
    StartChannel(CameraScript(), seconds(20));
    QVERIFY(m_clock->Advance(seconds(65)));
    StopChannel();

    const std::vector<FakeRecordingIndex::Recording> files = m_index->Recordings();
    QCOMPARE(files.size(), size_t(4)); // 20 s segments, the last one cut by the stop
    int64_t expected = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const FakeRecordingIndex::Recording& file = files[i];
        QVERIFY(file.finished);
        QVERIFY2(ProbeVideo(file.path).durationSec > 0, file.path.c_str());
        // Every file but the last is one segment long, to the frame.
        if (i + 1 < files.size())
            QCOMPARE(file.endMs - file.startMs, int64_t(20000));
        const std::vector<StampedFrame> frames = StampedFrames(file.path);
        QVERIFY(!frames.empty());
        for (const StampedFrame& frame : frames) {
            QCOMPARE(frame.number, expected); // no frame lost or doubled, across every cut
            ++expected;
        }
    }
    QVERIFY(expected >= 64 * 25);
    // The log's counts: every picture of a 25 fps camera fills one frame.
    for (const FinishedFile& file : m_host->Finished())
        QCOMPARE(file.frames, file.pictures);
}

void TestCameraChannel::unwritableFolderIsToldOnceAndTriedAgain()
{
    const std::string folder = m_dir->path() + "locked/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    std::function<void()> unlock = MakeFolderUnwritable(folder);
    if (!unlock)
        QSKIP("cannot make a folder unwritable here");
    StartChannel(CameraScript(), std::chrono::seconds(15 * 60), folder);
    QVERIFY(m_clock->Advance(seconds(10)));
    // Said once, while the camera keeps trying every 3 s.
    std::vector<RecordingHost::Problem> problems = m_host->Problems();
    QCOMPARE(problems.size(), size_t(1));
    QCOMPARE(problems[0].problem, WriteProblem::CannotCreate);
    QVERIFY(m_index->Recordings().empty());
    QVERIFY(QDir(QString::fromStdString(folder)).entryList(QDir::Files).isEmpty());

    // Writable again: recording starts by itself at the next try.
    unlock();
    QVERIFY(m_clock->Advance(seconds(4)));
    QCOMPARE(m_index->Recordings().size(), size_t(1));
    problems = m_host->Problems();
    QCOMPARE(problems.size(), size_t(2));
    QCOMPARE(problems[1].problem, WriteProblem::None);
}

void TestCameraChannel::highQualityKeepsTheCamerasPicture_data()
{
    QTest::addColumn<int>("cameraWidth");
    QTest::addColumn<int>("cameraHeight");
    QTest::addColumn<int>("width"); // recorded
    QTest::addColumn<int>("height");
    QTest::newRow("1280x720") << 1280 << 720 << 1280 << 720;
    QTest::newRow("2560x1440, scaled down") << 2560 << 1440 << 1920 << 1080;
    QTest::newRow("1440x1440, scaled down") << 1440 << 1440 << 1080 << 1080;
}

// 高清: H.264 MP4 at the camera's own size (capped), aspect kept, the label
// burnt in, and segments cut with every frame in exactly one file.
void TestCameraChannel::highQualityKeepsTheCamerasPicture()
{
    QFETCH(int, cameraWidth);
    QFETCH(int, cameraHeight);
    QFETCH(int, width);
    QFETCH(int, height);
    CameraScript script;
    script.width = cameraWidth;
    script.height = cameraHeight;
    StartChannel(script, seconds(3), {}, RecordingQuality::High);
    QVERIFY(m_clock->Advance(milliseconds(7500)));
    StopChannel();

    const std::vector<FakeRecordingIndex::Recording> files = m_index->Recordings();
    QCOMPARE(files.size(), size_t(3)); // 3 s segments, the last one cut by the stop
    int64_t expected = 0;
    for (size_t i = 0; i < files.size(); ++i) {
        const FakeRecordingIndex::Recording& file = files[i];
        QVERIFY(file.finished);
        QVERIFY2(QString::fromStdString(file.path).endsWith(".mp4"), file.path.c_str());
        const VideoInfo info = ProbeVideo(file.path);
        QCOMPARE(info.codec, std::string("h264"));
        QCOMPARE(info.width, width);
        QCOMPARE(info.height, height);
        const std::vector<StampedFrame> frames = StampedFrames(file.path);
        QVERIFY(!frames.empty());
        // The file lasts as long as its frames at 25 fps, the last one included.
        QVERIFY2(std::abs(info.durationSec - frames.size() * 0.04) < 0.01,
                 qPrintable(QString("%1 s for %2 frames").arg(info.durationSec).arg(frames.size())));
        if (i + 1 < files.size())
            QCOMPARE(file.endMs - file.startMs, int64_t(3000));
        for (const StampedFrame& frame : frames) {
            QCOMPARE(frame.number, expected); // nothing lost or doubled across the cuts
            ++expected;
        }
        // The time label, grown with the picture, in its bottom-left corner.
        const cv::Mat& picture = frames.front().image;
        const cv::Mat corner = picture(cv::Rect(0, height * 3 / 4, width / 2, height / 4));
        cv::Mat red;
        cv::inRange(corner, cv::Scalar(0, 0, 170), cv::Scalar(100, 100, 255), red);
        QVERIFY2(cv::countNonZero(red) > 20 * (height / 240) * (height / 240),
                 qPrintable(QString::number(cv::countNonZero(red))));
    }
    QVERIFY(expected >= 7 * 25);
}

// A 原始 camera on a real stream (a file played in real time and looped):
// its packets go into the files as they came, each file starts with a key
// frame, a segment ends before the first key frame at or after its time, and
// a new picture size starts a new file; across all files every packet of the
// stream is there once, in order.
void TestCameraChannel::nativeFilesHoldEveryPacketOnce_data()
{
    QTest::addColumn<int>("segmentSec");
    QTest::addColumn<bool>("sizeChanges");
    QTest::newRow("segments cut at key frames") << 2 << false;
    QTest::newRow("a new size starts a new file") << 60 << true;
}

void TestCameraChannel::nativeFilesHoldEveryPacketOnce()
{
    QFETCH(int, segmentSec);
    QFETCH(bool, sizeChanges);
    // Key frames every 0.4 s; with a size change, 2 s at 320x240 then 2 s at
    // 640x360, as raw H.264 whose parameter sets come with its key frames.
    const std::string source = m_dir->file(sizeChanges ? "camera.h264" : "camera.mkv");
    StampedStreamSpec spec;
    spec.gop = 10;
    spec.frames = sizeChanges ? 50 : 75;
    QVERIFY(MakeStampedStream(source, spec));
    if (sizeChanges) {
        StampedStreamSpec larger = spec;
        larger.width = 640;
        larger.height = 360;
        larger.firstNumber = spec.frames;
        const std::string second = m_dir->file("larger.h264");
        QVERIFY(MakeStampedStream(second, larger));
        QFile out(QString::fromStdString(source)), in(QString::fromStdString(second));
        QVERIFY(out.open(QIODevice::Append) && in.open(QIODevice::ReadOnly));
        out.write(in.readAll());
    }
    const std::vector<StoredPacket> original = ReadStoredPackets(source);
    QCOMPARE(int(original.size()), spec.frames * (sizeChanges ? 2 : 1));

    const std::string folder = m_dir->path() + "rec/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    ChannelConfig config;
    config.device.source.kind = SourceSpec::Kind::File;
    config.device.source.location = source;
    config.device.source.name = "camera";
    config.recordFolder = folder;
    config.segmentLength = seconds(segmentSec);
    config.index = m_index.get();
    config.fileThread = FileThread::Caller;
    config.motion.detection = MotionDetection::Off;
    config.quality = RecordingQuality::Native;
    m_channel = std::make_unique<CameraChannel>(std::move(config), *m_host);
    m_channel->Start();
    QTest::qWait(7000);
    StopChannel();

    const std::vector<FakeRecordingIndex::Recording> files = m_index->RecordingsOf(1);
    QVERIFY2(files.size() >= 3, qPrintable(QString::number(files.size())));
    int64_t expected = -1; // index in the source of the packet the next file must start with
    std::set<int> widths;
    for (size_t f = 0; f < files.size(); ++f) {
        const FakeRecordingIndex::Recording& file = files[f];
        QVERIFY(file.finished);
        QCOMPARE(file.end, RecordingEnd::Clean);
        QVERIFY2(QString::fromStdString(file.path).endsWith("#1.mp4"), file.path.c_str());
        const std::vector<StoredPacket> packets = ReadStoredPackets(file.path);
        QCOMPARE(int64_t(packets.size()), file.frames);
        QVERIFY(!packets.empty() && packets.front().key);
        std::string errors;
        QVERIFY2(DecodesCleanly(file.path, &errors), errors.c_str());
        std::set<int> fileWidths;
        for (const DecodedFrame& frame : DecodeFrames(file.path))
            fileWidths.insert(frame.image.cols);
        QCOMPARE(fileWidths.size(), size_t(1));
        widths.insert(*fileWidths.begin());

        double lastKeySec = 0;
        for (size_t p = 0; p < packets.size(); ++p) {
            const std::vector<std::vector<uint8_t>> nals = PictureNals(packets[p]);
            if (expected < 0) {
                for (size_t i = 0; i < original.size() && expected < 0; ++i)
                    if (PictureNals(original[i]) == nals)
                        expected = int64_t(i);
                QVERIFY(expected >= 0);
            }
            QVERIFY2(
                PictureNals(original[size_t(expected)]) == nals,
                qPrintable(QString("file %1 packet %2: not source packet %3").arg(f).arg(p).arg(expected)));
            if (packets[p].key)
                lastKeySec = double(packets[p].pts) * packets[p].timeBase.num / packets[p].timeBase.den;
            expected = (expected + 1) % int64_t(original.size());
        }
        if (f + 1 < files.size() && !sizeChanges) {
            // Cut at the first key frame at or after the next file's time.
            int camera = 0;
            int64_t boundaryMs = 0;
            const std::string name = files[f + 1].path.substr(files[f + 1].path.rfind('/') + 1);
            QVERIFY(ParseRecordingName(name, camera, boundaryMs));
            QVERIFY2(files[f + 1].startMs >= boundaryMs, name.c_str());
            QVERIFY2(file.startMs + int64_t(lastKeySec * 1000) < boundaryMs + 50,
                     qPrintable(QString("a key frame %1 ms after the cut")
                                    .arg(file.startMs + lastKeySec * 1000 - boundaryMs)));
        }
    }
    if (sizeChanges)
        QCOMPARE(widths, (std::set<int>{320, 640}));
}

// A 原始 network camera whose pictures are used slowly (watched, motion
// detection on its stream, each picture taking 150 ms): the pictures fall
// behind, the stored stream never does. Every packet the server sent is in
// the file, in order, up to the stop.
void TestCameraChannel::slowPicturesNeverCostAStoredPacket()
{
    std::string source;
    const std::unique_ptr<RtspTestServer> rtsp = ServeCamera(source);
    QVERIFY(rtsp);
    const std::string folder = m_dir->path() + "rec/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    m_host->SetPreviewDelay(150);
    m_channel = std::make_unique<CameraChannel>(NativeCamera(*rtsp, folder, MotionDetection::On), *m_host);
    m_channel->SetPreviewSize(320, 180);
    m_channel->Start();
    QElapsedTimer watched;
    watched.start();
    while (watched.elapsed() < 10000) {
        m_channel->TakePreview();
        QTest::qWait(20);
    }
    const int64_t sentAtStop = rtsp->FramesSent("/main");
    const int64_t stopMs = QDateTime::currentMSecsSinceEpoch();
    StopChannel();

    QVERIFY2(m_host->Previews() >= 10, qPrintable(QString::number(m_host->Previews())));
    const std::vector<FakeRecordingIndex::Recording> files = m_index->RecordingsOf(1);
    QCOMPARE(files.size(), size_t(1));
    NativeRecording recording;
    std::string why;
    QVERIFY2(CheckNativeRecording(files[0].path, ReadCodedVideo(source), FileEnd::Finished, &recording, &why),
             why.c_str());
    QVERIFY(sentAtStop > 0);
    qInfo("%d previews; last frame stored %lld, frames sent at the stop %lld", m_host->Previews(),
          static_cast<long long>(recording.frames.back().number), static_cast<long long>(sentAtStop));
    QVERIFY2(
        recording.frames.back().number + 1 >= sentAtStop - NetworkCameraStream::kFps / 2,
        qPrintable(QString("last frame %1, %2 sent").arg(recording.frames.back().number).arg(sentAtStop)));
    // The packets read while the stream was first looked at are placed at
    // their capture, not at their delivery a second later: the file's span
    // ends when its last packet came, not after the stop.
    qInfo("file ends %lld ms after the stop", static_cast<long long>(files[0].endMs - stopMs));
    QVERIFY2(files[0].endMs <= stopMs + 200,
             qPrintable(QString("ends %1 ms after the stop").arg(files[0].endMs - stopMs)));
    // Its name is no later than its first picture (stamped from the stream's
    // start, which comes before the stream was opened), and not much earlier.
    int camera = 0;
    int64_t namedMs = 0;
    QVERIFY(ParseRecordingName(QFileInfo(QString::fromStdString(files[0].path)).fileName().toStdString(),
                               camera, namedMs));
    QVERIFY2(namedMs <= files[0].startMs && files[0].startMs < namedMs + 2000,
             qPrintable(QString("named %1 ms before its first picture").arg(files[0].startMs - namedMs)));
}

// A 原始 camera nobody watches decodes no picture once it is known to make
// them: a snapshot asked for is decoded from the next key frame, not served
// from an old picture.
void TestCameraChannel::unwatchedNativeSnapshotIsOfTheMoment()
{
    std::string source;
    const std::unique_ptr<RtspTestServer> rtsp = ServeCamera(source);
    QVERIFY(rtsp);
    m_channel =
        std::make_unique<CameraChannel>(NativeCamera(*rtsp, m_dir->path(), MotionDetection::Off), *m_host);
    m_channel->Start();
    QTRY_VERIFY_WITH_TIMEOUT(!m_index->RecordingsOf(1).empty(), 15000);
    QTest::qWait(3000);
    const int64_t sentAtRequest = rtsp->FramesSent("/main");
    m_channel->RequestSnapshot(1);
    QTRY_COMPARE_WITH_TIMEOUT(m_index->Snapshots().size(), size_t(1), 5000);
    StopChannel();

    const cv::Mat shot = cv::imread(m_index->Snapshots()[0].path);
    QCOMPARE(shot.cols, NetworkCameraStream().width);
    QCOMPARE(shot.rows, NetworkCameraStream().height);
    int64_t frame = -1, stampMs = 0;
    QVERIFY(DecodeFrameStamp(shot, frame, stampMs));
    qInfo("snapshot of frame %lld, %lld sent when it was asked for", static_cast<long long>(frame),
          static_cast<long long>(sentAtRequest));
    // A key frame that came after the request (what was sent may still have
    // been on its way).
    QVERIFY2(frame >= sentAtRequest - NetworkCameraStream::kFps,
             qPrintable(QString("frame %1, %2 sent").arg(frame).arg(sentAtRequest)));
}

namespace {

// A grey scene with light grain, with or without a box crossing it, as H.264.
bool MakeScene(const std::string& path, bool moving)
{
    QStringList args{"-v", "error", "-y", "-f", "lavfi", "-i", "color=c=0x606060:s=320x240:r=25"};
    if (moving)
        args << "-f"
             << "lavfi"
             << "-i"
             << "color=c=white:s=48x48:r=25"
             << "-filter_complex"
             << "[0][1]overlay=x='mod(t*100\\,272)':y=96:shortest=1,noise=alls=6:allf=t";
    else
        args << "-vf"
             << "noise=alls=6:allf=t";
    args << "-t"
         << "8"
         << "-c:v"
         << "libx264"
         << "-preset"
         << "ultrafast"
         << "-g"
         << "25"
         << "-bf"
         << "0"
         << "-pix_fmt"
         << "yuv420p" << QString::fromStdString(path);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        qWarning() << ffmpeg.readAllStandardError();
        return false;
    }
    return true;
}

} // namespace

// With a second stream named, motion is what that stream shows, and its
// events go to the recorded stream's files; without one, it is what the
// recorded stream shows, decoded beside the storing of it.
void TestCameraChannel::motionComesFromTheDetectionStream_data()
{
    QTest::addColumn<bool>("secondStream");
    QTest::addColumn<bool>("mainMoves");
    QTest::addColumn<bool>("detectMoves");
    QTest::newRow("motion on the second stream only") << true << false << true;
    QTest::newRow("motion on the recorded stream only") << true << true << false;
    QTest::newRow("no second stream, motion on the recorded one") << false << true << false;
    QTest::newRow("no second stream, no motion") << false << false << false;
}

void TestCameraChannel::motionComesFromTheDetectionStream()
{
    QFETCH(bool, secondStream);
    QFETCH(bool, mainMoves);
    QFETCH(bool, detectMoves);
    const std::string main = m_dir->file("main.mkv"), detect = m_dir->file("detect.mkv");
    QVERIFY(MakeScene(main, mainMoves));
    QVERIFY(MakeScene(detect, detectMoves));
    const std::string folder = m_dir->path() + "rec/";
    QVERIFY(QDir().mkpath(QString::fromStdString(folder)));
    ChannelConfig config;
    config.device.source.kind = SourceSpec::Kind::File;
    config.device.source.location = main;
    if (secondStream) {
        config.detect.source.kind = SourceSpec::Kind::File;
        config.detect.source.location = detect;
    }
    config.recordFolder = folder;
    config.index = m_index.get();
    config.fileThread = FileThread::Caller;
    config.motion.detection = MotionDetection::On;
    config.quality = RecordingQuality::Native;
    m_channel = std::make_unique<CameraChannel>(std::move(config), *m_host);
    m_channel->Start();
    QTest::qWait(7000);
    StopChannel();

    const std::vector<FakeRecordingIndex::Recording> files = m_index->RecordingsOf(1);
    QVERIFY(!files.empty());
    const std::vector<FakeRecordingIndex::Event> events = m_index->Events();
    QCOMPARE(!events.empty(), secondStream ? detectMoves : mainMoves);
    for (const FakeRecordingIndex::Event& event : events) {
        QVERIFY2(
            std::any_of(files.begin(), files.end(),
                        [&](const FakeRecordingIndex::Recording& file) { return file.path == event.path; }),
            event.path.c_str());
        QVERIFY(event.endMs > event.startMs);
    }
}

QTEST_GUILESS_MAIN(TestCameraChannel)
#include "TestCameraChannel.moc"
