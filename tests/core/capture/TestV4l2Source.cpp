#include "FakeV4l2Io.h"
#include "capture/V4l2Source.h"

#include <QtTest>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <linux/videodev2.h>

#include <atomic>
#include <thread>

Q_DECLARE_METATYPE(std::vector<FakeV4l2Format>)
Q_DECLARE_METATYPE(std::vector<FakeV4l2Node>)

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

const std::string kDir = "/nonexistent/";
const std::string kCard = "USB Camera";
const std::string kBus = "usb-0000:00:14.0-1";

// The kernel's virtual webcam: 16:9 and 4:3 sizes, 1 to 60 frames a second.
FakeV4l2Format VividYuyv()
{
    FakeV4l2Format format(V4L2_PIX_FMT_YUYV,
                          {{320, 180}, {640, 360}, {640, 480}, {1280, 720}, {1920, 1080}, {3840, 2160}});
    format.intervals = {{1, 1},  {1, 2},  {1, 4},  {1, 5},  {1, 10}, {2, 25},
                        {1, 15}, {1, 25}, {1, 30}, {1, 40}, {1, 50}, {1, 60}};
    return format;
}

FakeV4l2Format Range(uint32_t fourcc, uint32_t type, v4l2_frmsize_stepwise range)
{
    FakeV4l2Format format(fourcc);
    format.sizeType = type;
    format.range = range;
    return format;
}

FakeV4l2Format WithIntervals(FakeV4l2Format format, std::vector<v4l2_fract> intervals)
{
    format.intervals = std::move(intervals);
    return format;
}

FakeV4l2Node Camera(const std::string& name = "video0",
                    std::vector<FakeV4l2Format> formats = {V4L2_PIX_FMT_YUYV})
{
    FakeV4l2Node node = FakeV4l2Io::CaptureNode(kDir + name, kCard, kBus);
    node.formats = std::move(formats);
    return node;
}

V4l2Node Wanted(const std::string& name = "video0")
{
    return {kDir + name, kCard, kBus};
}

std::unique_ptr<V4l2Source> OpenCamera(FakeV4l2Io& io, const std::string& name = "video0")
{
    return V4l2Source::Open(io, Wanted(name), OpenRequest{});
}

Clock::time_point In(milliseconds ms)
{
    return Clock::now() + ms;
}

// The luma of the first pixel: the fake's frame number.
int FrameNumberOf(V4l2Source& source)
{
    const Picture* picture = source.Retrieve();
    return picture ? picture->data[0][0] : -1;
}

// A flat grey JPEG as webcams send it, with the standard Huffman tables, or
// without them (many webcams leave them out and mean the standard ones).
std::vector<uint8_t> EncodeJpeg(int width, int height, uint8_t luma, bool withHuffmanTables)
{
    std::vector<uint8_t> bytes;
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVFrame* frame = av_frame_alloc();
    AVPacket* packet = av_packet_alloc();
    if (context && frame && packet) {
        context->width = width;
        context->height = height;
        context->pix_fmt = AV_PIX_FMT_YUVJ422P;
        context->time_base = {1, 25};
        av_opt_set(context->priv_data, "huffman", "default", 0);
        frame->format = context->pix_fmt;
        frame->width = width;
        frame->height = height;
        if (avcodec_open2(context, codec, nullptr) == 0 && av_frame_get_buffer(frame, 0) == 0) {
            for (int plane = 0; plane < 3; ++plane) {
                const int rows = height;
                for (int row = 0; row < rows; ++row)
                    memset(frame->data[plane] + row * frame->linesize[plane], plane == 0 ? luma : 128,
                           frame->linesize[plane]);
            }
            if (avcodec_send_frame(context, frame) == 0 && avcodec_receive_packet(context, packet) == 0)
                bytes.assign(packet->data, packet->data + packet->size);
        }
    }
    av_packet_free(&packet);
    av_frame_free(&frame);
    avcodec_free_context(&context);
    if (withHuffmanTables || bytes.size() < 4)
        return bytes;
    // Drop the DHT segments between the start of image and the scan.
    std::vector<uint8_t> stripped(bytes.begin(), bytes.begin() + 2);
    size_t at = 2;
    while (at + 4 <= bytes.size() && bytes[at] == 0xFF && bytes[at + 1] != 0xDA) {
        const size_t length = size_t(bytes[at + 2]) << 8 | bytes[at + 3];
        if (bytes[at + 1] != 0xC4)
            stripped.insert(stripped.end(), bytes.begin() + at, bytes.begin() + at + 2 + length);
        at += 2 + length;
    }
    stripped.insert(stripped.end(), bytes.begin() + at, bytes.end());
    return stripped;
}

// The smallest and largest value of each plane of picture in full 4:4:4.
struct PlaneRange
{
    int low[3] = {255, 255, 255};
    int high[3] = {0, 0, 0};
};
PlaneRange RangeOf(const Picture& picture)
{
    PlaneRange range;
    SwsContext* sws =
        sws_getContext(picture.width, picture.height, picture.format, picture.width, picture.height,
                       AV_PIX_FMT_YUV444P, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws)
        return range;
    std::vector<uint8_t> planes[3];
    uint8_t* data[4] = {};
    int linesize[4] = {};
    for (int p = 0; p < 3; ++p) {
        planes[p].resize(size_t(picture.width) * picture.height);
        data[p] = planes[p].data();
        linesize[p] = picture.width;
    }
    sws_scale(sws, picture.data, picture.linesize, 0, picture.height, data, linesize);
    sws_freeContext(sws);
    for (int p = 0; p < 3; ++p) {
        for (uint8_t value : planes[p]) {
            range.low[p] = std::min<int>(range.low[p], value);
            range.high[p] = std::max<int>(range.high[p], value);
        }
    }
    return range;
}

} // namespace

class TestV4l2Source : public QObject
{
    Q_OBJECT

  private slots:
    void negotiatesNearestSizeCheapestFormat_data();
    void negotiatesNearestSizeCheapestFormat();
    void refusesCameraWithoutReadableFormat();
    void picturePointsIntoDriverBuffer_data();
    void picturePointsIntoDriverBuffer();
    void grabsNewestFrameInOrder();
    void skipsBrokenFrames();
    void frameTimeFromTrustworthyStamp_data();
    void frameTimeFromTrustworthyStamp();
    void decodesMjpeg();
    void deviceErrorReleasesEverything_data();
    void deviceErrorReleasesEverything();
    void findsSameCameraByNames_data();
    void findsSameCameraByNames();
    void reopensReplugedCamera();
    void givesUpAtDeadlineOrCancel_data();
    void givesUpAtDeadlineOrCancel();
    void interruptWakesWaitingGrab();
};

void TestV4l2Source::negotiatesNearestSizeCheapestFormat_data()
{
    QTest::addColumn<std::vector<FakeV4l2Format>>("formats");
    QTest::addColumn<QString>("expected"); // V4l2Mode::Describe()

    const std::vector<v4l2_fract> webcamRates = {{1, 30}, {1, 15}};
    QTest::newRow("vivid: 320x180 at 25 fps")
        << std::vector<FakeV4l2Format>{VividYuyv()} << "YUYV 320x180 25 fps";
    QTest::newRow("4:3 webcam") << std::vector<FakeV4l2Format>{FakeV4l2Format(
                                       V4L2_PIX_FMT_YUYV,
                                       {{640, 480}, {352, 288}, {320, 240}, {176, 144}, {160, 120}})}
                                << "YUYV 320x240 30 fps";
    QTest::newRow("equally far: the larger")
        << std::vector<FakeV4l2Format>{FakeV4l2Format(V4L2_PIX_FMT_YUYV, {{160, 120}, {640, 480}})}
        << "YUYV 640x480 30 fps";
    QTest::newRow("equally far: 4:3 before a larger other shape")
        << std::vector<FakeV4l2Format>{FakeV4l2Format(V4L2_PIX_FMT_YUYV, {{640, 120}, {160, 120}})}
        << "YUYV 160x120 30 fps";
    QTest::newRow("stepwise range holding the wish")
        << std::vector<FakeV4l2Format>{Range(V4L2_PIX_FMT_YUYV, V4L2_FRMSIZE_TYPE_STEPWISE,
                                             {160, 1280, 16, 120, 960, 8})}
        << "YUYV 320x240 30 fps";
    QTest::newRow("stepwise grid beside the wish")
        << std::vector<FakeV4l2Format>{Range(V4L2_PIX_FMT_YUYV, V4L2_FRMSIZE_TYPE_STEPWISE,
                                             {100, 900, 200, 100, 1000, 100})}
        << "YUYV 300x200 30 fps";
    QTest::newRow("continuous range above the wish")
        << std::vector<FakeV4l2Format>{Range(V4L2_PIX_FMT_YUYV, V4L2_FRMSIZE_TYPE_CONTINUOUS,
                                             {640, 1920, 1, 480, 1080, 1})}
        << "YUYV 640x480 30 fps";
    // Its answer, not the wish, competes with the sizes other formats list.
    FakeV4l2Format unlisted(V4L2_PIX_FMT_YUYV, {{640, 480}});
    unlisted.sizesListed = false;
    QTest::newRow("sizes not listed: what the driver makes of the wish")
        << std::vector<FakeV4l2Format>{unlisted, V4L2_PIX_FMT_MJPEG} << "MJPG 320x240 30 fps";
    QTest::newRow("MJPEG-only camera")
        << std::vector<FakeV4l2Format>{V4L2_PIX_FMT_MJPEG} << "MJPG 320x240 30 fps";
    QTest::newRow("uncompressed before MJPEG at the same size")
        << std::vector<FakeV4l2Format>{V4L2_PIX_FMT_MJPEG, V4L2_PIX_FMT_YUYV} << "YUYV 320x240 30 fps";
    QTest::newRow("4:2:0 before packed 4:2:2")
        << std::vector<FakeV4l2Format>{V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_NV12, V4L2_PIX_FMT_YUV420}
        << "YU12 320x240 30 fps";
    QTest::newRow("nearer size before cheaper format")
        << std::vector<FakeV4l2Format>{FakeV4l2Format(V4L2_PIX_FMT_YUYV, {{640, 480}}), V4L2_PIX_FMT_MJPEG}
        << "MJPG 320x240 30 fps";
    QTest::newRow("a format that reaches the rate before a cheaper one")
        << std::vector<FakeV4l2Format>{WithIntervals(FakeV4l2Format(V4L2_PIX_FMT_YUYV, {{640, 480}}),
                                                     {{1, 10}, {1, 5}}),
                                       FakeV4l2Format(V4L2_PIX_FMT_MJPEG, {{640, 480}})}
        << "MJPG 640x480 30 fps";
    QTest::newRow("slowest rate that reaches the wish")
        << std::vector<FakeV4l2Format>{WithIntervals(V4L2_PIX_FMT_YUYV, {{1, 60}, {1, 30}, {1, 25}, {1, 5}})}
        << "YUYV 320x240 25 fps";
    QTest::newRow("too slow a camera: its fastest")
        << std::vector<FakeV4l2Format>{WithIntervals(V4L2_PIX_FMT_YUYV, {{1, 10}, {1, 15}, {1, 5}})}
        << "YUYV 320x240 15 fps";
    QTest::newRow("unreadable formats passed over")
        << std::vector<FakeV4l2Format>{V4L2_PIX_FMT_H264, FakeV4l2Format(V4L2_PIX_FMT_YUYV, {{640, 480}})}
        << "YUYV 640x480 30 fps";
}

void TestV4l2Source::negotiatesNearestSizeCheapestFormat()
{
    QFETCH(std::vector<FakeV4l2Format>, formats);
    QFETCH(QString, expected);

    FakeV4l2Io io({Camera("video0", formats)});
    auto source = OpenCamera(io);
    QVERIFY(source);
    QCOMPARE(QString::fromStdString(source->Mode().Describe()), expected);
}

void TestV4l2Source::refusesCameraWithoutReadableFormat()
{
    FakeV4l2Io io({Camera("video0", {V4L2_PIX_FMT_H264})});
    QVERIFY(!OpenCamera(io));
    QCOMPARE(io.OpenDescriptors(), size_t(0));
}

void TestV4l2Source::picturePointsIntoDriverBuffer_data()
{
    QTest::addColumn<uint32_t>("fourcc");
    QTest::addColumn<int>("padding");
    QTest::addColumn<int>("avFormat");

    QTest::newRow("YUYV, padded lines") << uint32_t(V4L2_PIX_FMT_YUYV) << 64 << int(AV_PIX_FMT_YUYV422);
    QTest::newRow("UYVY") << uint32_t(V4L2_PIX_FMT_UYVY) << 0 << int(AV_PIX_FMT_UYVY422);
    QTest::newRow("YVYU") << uint32_t(V4L2_PIX_FMT_YVYU) << 0 << int(AV_PIX_FMT_YVYU422);
    QTest::newRow("YUV420, padded lines") << uint32_t(V4L2_PIX_FMT_YUV420) << 32 << int(AV_PIX_FMT_YUV420P);
    QTest::newRow("YVU420: Cr before Cb") << uint32_t(V4L2_PIX_FMT_YVU420) << 32 << int(AV_PIX_FMT_YUV420P);
    QTest::newRow("NV12, padded lines") << uint32_t(V4L2_PIX_FMT_NV12) << 16 << int(AV_PIX_FMT_NV12);
    QTest::newRow("NV21") << uint32_t(V4L2_PIX_FMT_NV21) << 0 << int(AV_PIX_FMT_NV21);
    QTest::newRow("YUV422P, padded lines") << uint32_t(V4L2_PIX_FMT_YUV422P) << 32 << int(AV_PIX_FMT_YUV422P);
}

void TestV4l2Source::picturePointsIntoDriverBuffer()
{
    QFETCH(uint32_t, fourcc);
    QFETCH(int, padding);
    QFETCH(int, avFormat);

    // An odd height catches chroma rows rounded down.
    FakeV4l2Node node = Camera("video0", {FakeV4l2Format(fourcc, {{320, 239}})});
    node.linePaddingBytes = padding;
    FakeV4l2Io io({node});
    auto source = OpenCamera(io);
    QVERIFY(source);
    io.DeliverFrames(node.path, 7);
    QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
    const Picture* picture = source->Retrieve();
    QVERIFY(picture);
    QCOMPARE(int(picture->format), avFormat);
    QCOMPARE(picture->width, 320);
    QCOMPARE(picture->height, 239);
    QCOMPARE(picture->linesize[0], source->Mode().bytesPerLine);
    QVERIFY(io.IsMapped(picture->data[0])); // no copy

    // Every pixel: luma the frame number, Cb 0x40, Cr 0xC0; line padding or a
    // wrong plane would show other values.
    const PlaneRange range = RangeOf(*picture);
    // The newest frame that found a buffer.
    const int expected[3] = {source->BufferCount(), 0x40, 0xC0};
    for (int plane = 0; plane < 3; ++plane) {
        QVERIFY2(
            range.low[plane] >= expected[plane] - 1 && range.high[plane] <= expected[plane] + 1,
            qPrintable(QString("plane %1: %2..%3").arg(plane).arg(range.low[plane]).arg(range.high[plane])));
    }
}

void TestV4l2Source::grabsNewestFrameInOrder()
{
    FakeV4l2Io io({Camera()});
    auto source = OpenCamera(io);
    QVERIFY(source);
    const std::string path = kDir + "video0";
    QVERIFY(source->BufferCount() >= 2);

    // Nothing yet: the wait lasts until the deadline.
    const Clock::time_point before = Clock::now();
    QCOMPARE(source->Grab(before + milliseconds(150)), CaptureSource::GrabResult::Timeout);
    QVERIFY(Clock::now() - before >= milliseconds(150));

    for (int frame = 1; frame <= 3; ++frame) {
        QCOMPARE(io.DeliverFrames(path), frame);
        QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
        QCOMPARE(FrameNumberOf(*source), frame);
    }
    // Many rounds of several waiting frames: the newest is taken each time,
    // and the older ones go back to the driver (else buffers run out and the
    // later rounds find none to fill).
    const int waiting = source->BufferCount() - 1; // one is held for Retrieve
    for (int round = 0; round < 10; ++round) {
        const int newest = io.DeliverFrames(path, waiting);
        QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
        QCOMPARE(FrameNumberOf(*source), newest % 256);
        QCOMPARE(source->Retrieve(), source->Retrieve());
    }
    QCOMPARE(source->Grab(In(milliseconds(50))), CaptureSource::GrabResult::Timeout);
    QVERIFY(!source->Retrieve());
}

void TestV4l2Source::skipsBrokenFrames()
{
    FakeV4l2Io io({Camera()});
    auto source = OpenCamera(io);
    QVERIFY(source);
    const std::string path = kDir + "video0";

    io.DeliverFrames(path, 1);
    io.DeliverFrames(path, 1, /*broken=*/true);
    QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
    QCOMPARE(FrameNumberOf(*source), 1);
    // Only broken frames: none is handed out, and their buffers go back.
    for (int round = 0; round < 10; ++round) {
        io.DeliverFrames(path, source->BufferCount(), /*broken=*/true);
        QCOMPARE(source->Grab(In(milliseconds(30))), CaptureSource::GrabResult::Timeout);
    }
    const int good = io.DeliverFrames(path, 1);
    QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
    QCOMPARE(FrameNumberOf(*source), good % 256);
}

void TestV4l2Source::frameTimeFromTrustworthyStamp_data()
{
    QTest::addColumn<bool>("monotonic");
    QTest::addColumn<int>("offsetMs");
    QTest::addColumn<bool>("stampUsed");

    QTest::newRow("no stamp: dequeue time") << false << 0 << false;
    QTest::newRow("monotonic stamp: capture time") << true << 0 << true;
    // vivid stamps the nominal end of the frame period, ahead of the clock.
    QTest::newRow("stamp a frame ahead (vivid)") << true << 150 << false;
    QTest::newRow("stamp far ahead (wrapped clock)") << true << 3600000 << false;
    QTest::newRow("stamp long past (another clock)") << true << -3600000 << false;
}

void TestV4l2Source::frameTimeFromTrustworthyStamp()
{
    QFETCH(bool, monotonic);
    QFETCH(int, offsetMs);
    QFETCH(bool, stampUsed);

    FakeV4l2Node node = Camera();
    node.stampsMonotonic = monotonic;
    node.stampOffset = milliseconds(offsetMs);
    FakeV4l2Io io({node});
    auto source = OpenCamera(io);
    QVERIFY(source);

    const Clock::time_point delivered = Clock::now();
    io.DeliverFrames(node.path);
    std::this_thread::sleep_for(milliseconds(100));
    const Clock::time_point before = Clock::now();
    QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
    const Clock::time_point after = Clock::now();
    if (stampUsed) {
        QVERIFY(source->FrameTime() >= delivered - milliseconds(1));
        QVERIFY(source->FrameTime() < before);
    } else {
        QVERIFY(source->FrameTime() >= before);
        QVERIFY(source->FrameTime() <= after);
    }
}

void TestV4l2Source::decodesMjpeg()
{
    FakeV4l2Node node = Camera("video0", {V4L2_PIX_FMT_MJPEG});
    node.jpegFrame = EncodeJpeg(320, 240, 180, true);
    QVERIFY(!node.jpegFrame.empty());
    FakeV4l2Io io({node});
    auto source = OpenCamera(io);
    QVERIFY(source);

    struct Case
    {
        const char* what;
        std::vector<uint8_t> bytes;
        int luma; // -1: no picture
    };
    const std::vector<uint8_t> withoutTables = EncodeJpeg(320, 240, 90, false);
    QVERIFY(withoutTables.size() < EncodeJpeg(320, 240, 90, true).size());
    const Case cases[] = {
        {"with Huffman tables", node.jpegFrame, 180},
        {"corrupt frame", std::vector<uint8_t>(4000, 0x5A), -1},
        {"without Huffman tables, after a corrupt frame", withoutTables, 90},
        {"cut short", std::vector<uint8_t>(withoutTables.begin(), withoutTables.begin() + 20), -1},
    };
    for (const Case& c : cases) {
        io.SetJpegFrame(node.path, c.bytes);
        io.DeliverFrames(node.path);
        QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
        const Picture* picture = source->Retrieve();
        if (c.luma < 0) {
            QVERIFY2(!picture, c.what);
            continue;
        }
        QVERIFY2(picture, c.what);
        QCOMPARE(picture->width, 320);
        QCOMPARE(picture->height, 240);
        const int center = picture->data[0][120 * picture->linesize[0] + 160];
        QVERIFY2(std::abs(center - c.luma) <= 3, c.what);
    }
}

void TestV4l2Source::deviceErrorReleasesEverything_data()
{
    QTest::addColumn<QString>("fault");

    QTest::newRow("unplugged between grabs") << "unplug";
    QTest::newRow("unplugged during a wait") << "unplug while waiting";
    QTest::newRow("dequeue answers ENODEV") << "dequeue ENODEV";
    QTest::newRow("fatal streaming error") << "fatal";
}

void TestV4l2Source::deviceErrorReleasesEverything()
{
    QFETCH(QString, fault);

    FakeV4l2Io io({Camera()});
    const std::string path = kDir + "video0";
    {
        auto source = OpenCamera(io);
        QVERIFY(source);
        QCOMPARE(io.OpenDescriptors(), size_t(1));
        QCOMPARE(io.Mappings(), size_t(source->BufferCount()));
        io.DeliverFrames(path);
        QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
        QVERIFY(source->Retrieve());

        std::thread unplugger;
        if (fault == "unplug") {
            io.Unplug(path);
        } else if (fault == "unplug while waiting") {
            unplugger = std::thread([&io, path] {
                std::this_thread::sleep_for(milliseconds(100));
                io.Unplug(path);
            });
        } else if (fault == "dequeue ENODEV") {
            io.DeliverFrames(path);
            io.FailDequeue(path, ENODEV);
        } else {
            io.BreakQueue(path);
        }
        const Clock::time_point before = Clock::now();
        QCOMPARE(source->Grab(In(milliseconds(30000))), CaptureSource::GrabResult::DeviceError);
        QVERIFY(Clock::now() - before < milliseconds(10000));
        if (unplugger.joinable())
            unplugger.join();
    }
    QCOMPARE(io.OpenDescriptors(), size_t(0));
    QCOMPARE(io.Mappings(), size_t(0));
}

void TestV4l2Source::findsSameCameraByNames_data()
{
    QTest::addColumn<std::vector<FakeV4l2Node>>("nodes");
    QTest::addColumn<QString>("expected"); // node opened, empty: none

    FakeV4l2Node other = FakeV4l2Io::CaptureNode(kDir + "video0", "Other Camera", "usb-0000:00:14.0-3");
    FakeV4l2Node twin = FakeV4l2Io::CaptureNode(kDir + "video2", kCard, "usb-0000:00:14.0-2");
    FakeV4l2Node metadata = Camera("video0");
    metadata.deviceCaps = V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING;

    QTest::newRow("where it was") << std::vector<FakeV4l2Node>{Camera("video0")} << "video0";
    QTest::newRow("its node gone, back under another number")
        << std::vector<FakeV4l2Node>{Camera("video4")} << "video4";
    QTest::newRow("another camera on its node, itself elsewhere")
        << std::vector<FakeV4l2Node>{other, Camera("video2")} << "video2";
    QTest::newRow("another camera on its node, itself absent") << std::vector<FakeV4l2Node>{other} << "";
    QTest::newRow("an identical camera on another port is not it") << std::vector<FakeV4l2Node>{twin} << "";
    QTest::newRow("its own metadata node on its old number")
        << std::vector<FakeV4l2Node>{metadata, Camera("video3")} << "video3";
    QTest::newRow("nothing there") << std::vector<FakeV4l2Node>{} << "";
}

void TestV4l2Source::findsSameCameraByNames()
{
    QFETCH(std::vector<FakeV4l2Node>, nodes);
    QFETCH(QString, expected);

    FakeV4l2Io io(nodes);
    {
        auto source = OpenCamera(io, "video0");
        QCOMPARE(source ? QString::fromStdString(source->OpenedNode().path) : QString(),
                 expected.isEmpty() ? QString() : QString::fromStdString(kDir) + expected);
        QCOMPARE(io.OpenDescriptors(), size_t(source ? 1 : 0));
    }
    QCOMPARE(io.OpenDescriptors(), size_t(0));
    QCOMPARE(io.Mappings(), size_t(0));
}

void TestV4l2Source::reopensReplugedCamera()
{
    FakeV4l2Io io({Camera("video0")});
    auto source = OpenCamera(io);
    QVERIFY(source);
    io.Unplug(kDir + "video0");
    QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::DeviceError);
    source.reset();

    io.Replug(kDir + "video0", kDir + "video1");
    source = OpenCamera(io);
    QVERIFY(source);
    QCOMPARE(source->OpenedNode().path, kDir + "video1");
    const int frame = io.DeliverFrames(kDir + "video1");
    QCOMPARE(source->Grab(In(milliseconds(5000))), CaptureSource::GrabResult::Frame);
    QCOMPARE(FrameNumberOf(*source), frame);
}

void TestV4l2Source::givesUpAtDeadlineOrCancel_data()
{
    QTest::addColumn<QString>("when");

    QTest::newRow("deadline passed before the open") << "deadline";
    QTest::newRow("cancelled before the open") << "cancel";
    QTest::newRow("cancelled while the format is set") << "cancel at S_FMT";
    QTest::newRow("cancelled as streaming starts") << "cancel at STREAMON";
}

void TestV4l2Source::givesUpAtDeadlineOrCancel()
{
    QFETCH(QString, when);

    FakeV4l2Io io({Camera()});
    std::atomic<bool> cancel{false};
    OpenRequest request;
    request.cancel = &cancel;
    if (when == "deadline")
        request.deadline = Clock::now() - milliseconds(1);
    else if (when == "cancel")
        cancel = true;
    const unsigned long cancelAt = when == "cancel at S_FMT" ? VIDIOC_S_FMT : VIDIOC_STREAMON;
    io.SetIoctlHook([&cancel, cancelAt](unsigned long ioctl) {
        if (ioctl == cancelAt)
            cancel = true;
    });

    QVERIFY(!V4l2Source::Open(io, Wanted(), request));
    QCOMPARE(io.OpenDescriptors(), size_t(0));
    QCOMPARE(io.Mappings(), size_t(0));
}

void TestV4l2Source::interruptWakesWaitingGrab()
{
    FakeV4l2Io io({Camera()});
    auto source = OpenCamera(io);
    QVERIFY(source);

    std::thread interrupter([&source] {
        std::this_thread::sleep_for(milliseconds(100));
        source->Interrupt();
    });
    const Clock::time_point before = Clock::now();
    const CaptureSource::GrabResult result = source->Grab(In(milliseconds(60000)));
    const Clock::duration waited = Clock::now() - before;
    interrupter.join();
    QCOMPARE(result, CaptureSource::GrabResult::Interrupted);
    QVERIFY(waited < milliseconds(10000));
    // Later grabs too, frames or not.
    io.DeliverFrames(kDir + "video0");
    QCOMPARE(source->Grab(In(milliseconds(60000))), CaptureSource::GrabResult::Interrupted);
}

QTEST_GUILESS_MAIN(TestV4l2Source)
#include "TestV4l2Source.moc"
