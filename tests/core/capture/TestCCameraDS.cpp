#include "FakeV4l2Io.h"
#include "FrameStampDecoder.h"
#include "LoopbackPort.h"
#include "StampedStream.h"
#include "TempDir.h"
#include "capture/CCameraDS.h"
#include "capture/FrameStamp.h"

#include <QtTest>

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <QProcess>
#include <QStandardPaths>

#include <linux/videodev2.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

void SetSources(const std::string& sources)
{
    setenv("TORVANE_SOURCES", sources.c_str(), 1);
}

double ElapsedMs(Clock::time_point since)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

// A short video whose frames carry stamps 0, 1, 2, ... at the given size.
bool WriteStampedVideo(const std::string& path, int frames, double fps, cv::Size size)
{
    cv::VideoWriter writer(path, cv::CAP_FFMPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), fps, size);
    if (!writer.isOpened())
        return false;
    for (int i = 0; i < frames; ++i) {
        cv::Mat frame(size, CV_8UC3, cv::Scalar(90, 120, 60));
        FrameStamp::Draw(frame, i, 1000 + i);
        writer.write(frame);
    }
    return true;
}

// Opens the device at index of the device list, as a camera's channel does.
bool OpenAt(CCameraDS& camera, int index, milliseconds timeout = milliseconds(6000))
{
    const std::vector<DeviceEntry> devices = ListDevices();
    if (index < 0 || size_t(index) >= devices.size())
        return false;
    OpenRequest request;
    request.deadline = Clock::now() + timeout;
    return camera.Open(devices[size_t(index)], request);
}

// Grabs the next frame and decodes it as BGR at its own size; empty when
// no frame came before the deadline.
cv::Mat GrabBgr(CCameraDS& camera, milliseconds timeout = milliseconds(2000))
{
    if (camera.Grab(Clock::now() + timeout) != CaptureSource::GrabResult::Frame)
        return {};
    const Picture* picture = camera.Retrieve();
    if (!picture)
        return {};
    cv::Mat bgr(picture->height, picture->width, CV_8UC3);
    SwsContext* sws = sws_getContext(picture->width, picture->height, picture->format, picture->width,
                                     picture->height, AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
    uint8_t* dst[4] = {bgr.data, nullptr, nullptr, nullptr};
    const int dstStride[4] = {int(bgr.step[0]), 0, 0, 0};
    sws_scale(sws, picture->data, picture->linesize, 0, picture->height, dst, dstStride);
    sws_freeContext(sws);
    return bgr;
}

} // namespace

class TestCCameraDS : public QObject
{
    Q_OBJECT

  private slots:
    void init();
    void cleanup();

    void listsNodesThenSourcesWithTheirNames();
    void deviceNameEdgeCases_data();
    void deviceNameEdgeCases();
    void noDeviceAtAll();

    void patternGivesFreshFramesAtItsRate();
    void picturesKeepTheirOwnSize();
    void pausedPatternFallsSilentAndComesBack();
    void fileSourcePlaysInRealTimeAndLoops();
    void missingFileDoesNotOpen();
    void streamDeliversUntilItEnds();
    void unreachableStreamDoesNotOpen();
    void stalledSourceTimesOutAtTheDeadline();
    void interruptEndsAWaitingGrab();
    void packetsAndThePicturesDecodedOfThem_data();
    void packetsAndThePicturesDecodedOfThem();

  private:
    std::unique_ptr<FakeV4l2Io> m_v4l2;
};

void TestCCameraDS::init()
{
    // No test may see the machine's real cameras.
    m_v4l2 = std::make_unique<FakeV4l2Io>();
    unsetenv("TORVANE_SOURCES");
}

void TestCCameraDS::cleanup()
{
    m_v4l2.reset();
    unsetenv("TORVANE_SOURCES");
}

void TestCCameraDS::listsNodesThenSourcesWithTheirNames()
{
    m_v4l2->SetNodes({FakeV4l2Io::CaptureNode("/nonexistent/video2", "USB Camera B"),
                      FakeV4l2Io::CaptureNode("/nonexistent/video0", "USB Camera A")});
    SetSources("pattern@15; /tmp/some dir/clip.avi ;rtsp://admin:secret@127.0.0.1:8554/live");

    QCOMPARE(CCameraDS::DeviceCount(), 5);
    const char* expected[] = {"USB Camera A", "USB Camera B", "Test pattern", "clip.avi",
                              "rtsp://127.0.0.1:8554/live"};
    for (int i = 0; i < 5; ++i) {
        char name[260] = "";
        QCOMPARE(CCameraDS::DeviceName(i, name, sizeof name), 1);
        QCOMPARE(QString::fromUtf8(name), QString::fromUtf8(expected[i]));
    }
    QCOMPARE(m_v4l2->OpenDescriptors(), size_t(0));

    // Hidden cameras leave only the named sources, which move up.
    setenv("TORVANE_NO_V4L2", "1", 1);
    QCOMPARE(CCameraDS::DeviceCount(), 3);
    char name[260] = "";
    CCameraDS::DeviceName(0, name, sizeof name);
    QCOMPARE(QByteArray(name), QByteArray("Test pattern"));
    setenv("TORVANE_NO_V4L2", "0", 1);
    QCOMPARE(CCameraDS::DeviceCount(), 5);
    unsetenv("TORVANE_NO_V4L2");
}

void TestCCameraDS::deviceNameEdgeCases_data()
{
    QTest::addColumn<int>("index");
    QTest::addColumn<int>("bufferSize");
    QTest::addColumn<QByteArray>("expectedBuffer"); // all 16 bytes; '#' = untouched

    QTest::newRow("fits") << 1 << 16 << QByteArray("a.mp4\0##########", 16);
    QTest::newRow("exact fit") << 0 << 13 << QByteArray("Test pattern\0###", 16);
    QTest::newRow("cut to the buffer") << 0 << 5 << QByteArray("Test\0###########", 16);
    QTest::newRow("one byte holds only the end") << 0 << 1 << QByteArray("\0###############", 16);
    QTest::newRow("empty buffer untouched") << 0 << 0 << QByteArray(16, '#');
    QTest::newRow("past the last") << 2 << 16 << QByteArray(16, '#');
    QTest::newRow("negative") << -1 << 16 << QByteArray(16, '#');
}

void TestCCameraDS::deviceNameEdgeCases()
{
    QFETCH(int, index);
    QFETCH(int, bufferSize);
    QFETCH(QByteArray, expectedBuffer);
    SetSources("pattern;/x/a.mp4");

    char buffer[16];
    std::memset(buffer, '#', sizeof buffer);
    QCOMPARE(CCameraDS::DeviceName(index, buffer, bufferSize), 1);
    QCOMPARE(QByteArray(buffer, 16), expectedBuffer);
}

void TestCCameraDS::noDeviceAtAll()
{
    m_v4l2->SetNodes({});
    QCOMPARE(CCameraDS::DeviceCount(), 0);
    char buffer[4] = {'x', 'y', 'z', '\0'};
    QCOMPARE(CCameraDS::DeviceName(0, buffer, sizeof buffer), 0);
    QCOMPARE(QByteArray(buffer), QByteArray("xyz"));
}

void TestCCameraDS::patternGivesFreshFramesAtItsRate()
{
    SetSources("pattern");
    CCameraDS camera;
    QVERIFY(OpenAt(camera, 0));
    QVERIFY(camera.IsOpen());
    QVERIFY(!GrabBgr(camera).empty()); // the source has started

    int64_t first = -1;
    int64_t previous = -1;
    const Clock::time_point start = Clock::now();
    while (ElapsedMs(start) < 1000.0) {
        const cv::Mat frame = GrabBgr(camera);
        QVERIFY(!frame.empty());
        int64_t number, timeMs;
        QVERIFY(DecodeFrameStamp(frame, number, timeMs));
        // Every grab holds a frame that arrived after the previous one.
        QVERIFY2(number > previous, qPrintable(QString("frame %1 after %2").arg(number).arg(previous)));
        if (first < 0)
            first = number;
        previous = number;
    }
    // Frame numbers follow the camera's own clock, however slow the caller.
    QVERIFY2(previous - first >= 27, qPrintable(QString("frames %1 to %2 in 1 s").arg(first).arg(previous)));

    // A caller that comes back late gets one of the few newest frames, not
    // the next of a backlog (which would be as old as the pause).
    const double pauseMs = 400.0;
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<int>(pauseMs)));
    QVERIFY(!GrabBgr(camera).empty());
    const double ageMs = std::chrono::duration<double, std::milli>(Clock::now() - camera.FrameTime()).count();
    QVERIFY2(ageMs < pauseMs / 2,
             qPrintable(QString("a frame was %1 ms old after a %2 ms pause").arg(ageMs).arg(pauseMs)));
    // The stamp carries the wall-clock capture time.
    int64_t number, timeMs;
    QVERIFY(DecodeFrameStamp(GrabBgr(camera), number, timeMs));
    const int64_t nowMs =
        std::chrono::duration_cast<milliseconds>(std::chrono::system_clock::now().time_since_epoch()).count();
    QVERIFY(timeMs <= nowMs && timeMs > nowMs - 1000);
}

void TestCCameraDS::picturesKeepTheirOwnSize()
{
    // Fitting into the recording's frame is the recorder's business, not the camera's.
    SetSources("pattern@30,size=640x360;pattern@30,size=160x120");
    const cv::Size sizes[] = {cv::Size(640, 360), cv::Size(160, 120)};
    for (int index = 0; index < 2; ++index) {
        CCameraDS camera;
        QVERIFY(OpenAt(camera, index));
        const cv::Mat frame = GrabBgr(camera);
        QCOMPARE(frame.size(), sizes[index]);
        int64_t number, timeMs;
        QVERIFY(DecodeFrameStamp(frame, number, timeMs));
    }
}

void TestCCameraDS::pausedPatternFallsSilentAndComesBack()
{
    // Runs 0.5 s, then silent for 1 s, in every 1.5 s.
    SetSources("pattern@30,pause=1/1.5");
    CCameraDS camera;
    QVERIFY(OpenAt(camera, 0));
    int64_t longestGapMs = 0;
    int frames = 0;
    Clock::time_point last = Clock::now();
    const Clock::time_point start = Clock::now();
    while (ElapsedMs(start) < 3200.0) {
        if (GrabBgr(camera, milliseconds(1500)).empty())
            break;
        ++frames;
        longestGapMs = std::max<int64_t>(
            longestGapMs, std::chrono::duration_cast<milliseconds>(camera.FrameTime() - last).count());
        last = camera.FrameTime();
    }
    QVERIFY2(longestGapMs >= 900 && longestGapMs <= 1200, qPrintable(QString("%1 ms").arg(longestGapMs)));
    QVERIFY2(frames >= 25 && frames <= 40, qPrintable(QString::number(frames)));
}

void TestCCameraDS::fileSourcePlaysInRealTimeAndLoops()
{
    TempDir dir;
    const std::string path = dir.file("clip.avi");
    const int frames = 6;
    QVERIFY(WriteStampedVideo(path, frames, 10.0, cv::Size(480, 360)));
    SetSources(path);

    char name[260] = "";
    CCameraDS::DeviceName(0, name, sizeof name);
    QCOMPARE(QByteArray(name), QByteArray("clip.avi"));

    CCameraDS camera;
    QVERIFY(OpenAt(camera, 0));
    std::vector<int64_t> numbers;
    const Clock::time_point start = Clock::now();
    while (ElapsedMs(start) < 1500.0) {
        const cv::Mat frame = GrabBgr(camera);
        QCOMPARE(frame.size(), cv::Size(480, 360));
        int64_t number, timeMs;
        QVERIFY(DecodeFrameStamp(frame, number, timeMs));
        numbers.push_back(number);
    }
    // 10 frames a second: about 15 in 1.5 s, not as fast as decoding allows.
    QVERIFY2(numbers.size() >= 12 && numbers.size() <= 17, qPrintable(QString::number(numbers.size())));
    // In order, and round again after the last one.
    for (size_t i = 1; i < numbers.size(); ++i)
        QCOMPARE(numbers[i], (numbers[i - 1] + 1) % frames);
}

void TestCCameraDS::missingFileDoesNotOpen()
{
    TempDir dir;
    SetSources(dir.file("absent.avi"));
    QCOMPARE(CCameraDS::DeviceCount(), 1);
    CCameraDS camera;
    QVERIFY(!OpenAt(camera, 0));
    QVERIFY(!camera.IsOpen());
    QVERIFY(GrabBgr(camera).empty());
}

void TestCCameraDS::streamDeliversUntilItEnds()
{
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty())
        QSKIP("ffmpeg is not installed");
    TempDir dir;
    const std::string clip = dir.file("clip.avi");
    QVERIFY(WriteStampedVideo(clip, 15, 10.0, cv::Size(320, 240)));
    const int port = FreeLoopbackPort();
    QVERIFY(port > 0);

    // ffmpeg serves the clip once, in real time, to the first client.
    QProcess server;
    server.start(ffmpeg,
                 {"-nostdin", "-v", "error", "-re", "-i", QString::fromStdString(clip), "-c:v", "mpeg4",
                  "-q:v", "3", "-f", "mpegts", QString("tcp://127.0.0.1:%1?listen=1").arg(port)});
    QVERIFY(server.waitForStarted());
    SetSources("tcp://viewer:pw@127.0.0.1:" + std::to_string(port));
    char name[260] = "";
    CCameraDS::DeviceName(0, name, sizeof name);
    QCOMPARE(QByteArray(name), QByteArray("tcp://127.0.0.1:") + QByteArray::number(port));

    CCameraDS camera;
    bool opened = false;
    for (int attempt = 0; attempt < 30 && !opened; ++attempt) {
        opened = OpenAt(camera, 0);
        if (!opened)
            QTest::qWait(100); // the server is not listening yet
    }
    QVERIFY2(opened, server.readAllStandardError().right(600).constData());

    int grabbed = 0;
    const Clock::time_point start = Clock::now();
    CaptureSource::GrabResult result;
    while ((result = camera.Grab(Clock::now() + milliseconds(2000))) == CaptureSource::GrabResult::Frame) {
        const Picture* picture = camera.Retrieve();
        QVERIFY(picture);
        QCOMPARE(picture->width, 320);
        ++grabbed;
        QVERIFY(camera.FrameTime() > start);
        QVERIFY(ElapsedMs(start) < 10000.0);
    }
    // The end of the stream is told as such, not as a silent camera.
    QVERIFY2(grabbed >= 5, qPrintable(QString::number(grabbed)));
    QVERIFY(result == CaptureSource::GrabResult::Ended || result == CaptureSource::GrabResult::DeviceError);
    QVERIFY(server.waitForFinished(5000));
}

void TestCCameraDS::unreachableStreamDoesNotOpen()
{
    SetSources("tcp://127.0.0.1:" + std::to_string(FreeLoopbackPort()));
    CCameraDS camera;
    const Clock::time_point start = Clock::now();
    QVERIFY(!OpenAt(camera, 0, milliseconds(5000)));
    QVERIFY(ElapsedMs(start) < 6000.0);
    QVERIFY(!camera.IsOpen());
}

void TestCCameraDS::stalledSourceTimesOutAtTheDeadline()
{
    SetSources("pattern@30,stall=3");
    CCameraDS camera;
    QVERIFY(OpenAt(camera, 0));
    int grabbed = 0;
    while (grabbed < 3 && !GrabBgr(camera).empty())
        ++grabbed;
    QCOMPARE(grabbed, 3);

    const Clock::time_point start = Clock::now();
    QCOMPARE(camera.Grab(start + milliseconds(800)), CaptureSource::GrabResult::Timeout);
    const double waitedMs = ElapsedMs(start);
    QVERIFY2(waitedMs >= 790.0 && waitedMs <= 1300.0, qPrintable(QString("%1 ms").arg(waitedMs)));
    QVERIFY(camera.IsOpen());
}

void TestCCameraDS::interruptEndsAWaitingGrab()
{
    SetSources("pattern@30,stall=1");
    CCameraDS camera;
    QVERIFY(OpenAt(camera, 0));
    QVERIFY(!GrabBgr(camera).empty());

    CaptureSource::GrabResult result = CaptureSource::GrabResult::Frame;
    std::thread waiting([&] { result = camera.Grab(Clock::now() + std::chrono::seconds(30)); });
    QTest::qWait(100); // now waiting for a frame that never comes
    const Clock::time_point start = Clock::now();
    camera.Interrupt();
    waiting.join();
    QVERIFY2(ElapsedMs(start) < 300.0, qPrintable(QString("%1 ms").arg(ElapsedMs(start))));
    QCOMPARE(result, CaptureSource::GrabResult::Interrupted);

    // Closed and opened again, the object grabs again.
    camera.Close();
    QVERIFY(!camera.IsOpen());
    camera.Close(); // harmless
    SetSources("pattern");
    QVERIFY(OpenAt(camera, 0));
    QVERIFY(!GrabBgr(camera).empty());
}

// A source with a stream worth storing hands over every packet, in order. It
// decodes none of them (their pictures are for whoever wants them), but for a
// key frame whose parameter sets are new: the first of a raw stream's, which
// tells the stream's size.
void TestCCameraDS::packetsAndThePicturesDecodedOfThem_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<bool>("packets");
    QTest::addColumn<int>("bFrames");
    QTest::addColumn<int>("pictures"); // packets decoded by the source: the first N
    QTest::newRow("H.264 in Matroska") << "camera.mkv" << true << 0 << 0;
    QTest::newRow("H.264 with B-frames") << "camera.mkv" << true << 2 << 0;
    QTest::newRow("raw H.264, parameter sets with every key frame") << "camera.h264" << true << 0 << 1;
    QTest::newRow("MJPEG file: no packets") << "camera.avi" << false << 0 << 0;
    QTest::newRow("synthetic camera: no packets") << "" << false << 0 << 0;
}

void TestCCameraDS::packetsAndThePicturesDecodedOfThem()
{
    QFETCH(QString, source);
    QFETCH(bool, packets);
    QFETCH(int, bFrames);
    QFETCH(int, pictures);
    TempDir dir;
    StampedStreamSpec spec;
    spec.frames = 30;
    spec.gop = 10;
    spec.bFrames = bFrames;
    spec.encoder = source.endsWith(".avi") ? "mjpeg" : "libx264";
    const std::string path = dir.file(source.toStdString());
    if (!source.isEmpty())
        QVERIFY(MakeStampedStream(path, spec));
    SetSources(source.isEmpty() ? "pattern@25" : path);
    CCameraDS camera;
    QVERIFY(OpenAt(camera, 0));
    QCOMPARE(camera.DeliverPackets(), packets);
    if (!packets) {
        QVERIFY(!camera.PacketStream());
        QVERIFY(!GrabBgr(camera).empty());
        QVERIFY(!camera.Packet());
        return;
    }
    QCOMPARE(camera.PacketStream()->codecId, int(AV_CODEC_ID_H264));
    QCOMPARE(camera.PacketStream()->width, spec.width);
    QCOMPARE(camera.PacketStream()->height, spec.height);
    int64_t lastDts = INT64_MIN;
    for (int i = 0; i < spec.frames; ++i) {
        QCOMPARE(camera.Grab(Clock::now() + milliseconds(2000)), CaptureSource::GrabResult::Frame);
        const AVPacket* packet = camera.Packet();
        QVERIFY(packet);
        const bool key = packet->flags & AV_PKT_FLAG_KEY;
        if (bFrames == 0)
            QCOMPARE(key, i % spec.gop == 0);
        // In decoding order (a reordered stream's first ones may have no dts).
        if (packet->dts != AV_NOPTS_VALUE) {
            QVERIFY2(packet->dts > lastDts, qPrintable(QString("packet %1").arg(i)));
            lastDts = packet->dts;
        }
        const Picture* picture = camera.Retrieve();
        QVERIFY2((picture != nullptr) == (i < pictures), qPrintable(QString("packet %1").arg(i)));
        if (!picture)
            continue;
        cv::Mat bgr(picture->height, picture->width, CV_8UC3);
        SwsContext* sws =
            sws_getContext(picture->width, picture->height, picture->format, picture->width, picture->height,
                           AV_PIX_FMT_BGR24, SWS_POINT, nullptr, nullptr, nullptr);
        uint8_t* dst[4] = {bgr.data, nullptr, nullptr, nullptr};
        const int dstStride[4] = {int(bgr.step[0]), 0, 0, 0};
        sws_scale(sws, picture->data, picture->linesize, 0, picture->height, dst, dstStride);
        sws_freeContext(sws);
        int64_t number = -1, ms = 0;
        QVERIFY(DecodeFrameStamp(bgr, number, ms));
        // The picture of this very packet, not one held back for reordering.
        QCOMPARE(number, int64_t(i));
    }
}

QTEST_GUILESS_MAIN(TestCCameraDS)
#include "TestCCameraDS.moc"
