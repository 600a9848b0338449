// Decoding a recording by slot: every seek gives the picture recorded at or
// before that slot, whichever way the seeks go, in finished and cut files, AVI
// (slots on a 1/25 s grid) and MP4 (frames at their own times).
#include "Mp4Files.h"
#include "StampedCamera.h"
#include "TempDir.h"
#include "playback/RecordingDecoder.h"

#include <QtTest>

extern "C" {
#include <libavutil/frame.h>
}

#include <fstream>
#include <random>

namespace {

constexpr int64_t kStartMs = 1700000000000;
constexpr int64_t kFrames = 260;

int64_t NumberOf(const RecordingDecoder::Picture& picture)
{
    int64_t number = -1, captureMs = 0;
    return PictureStamp(picture.frame.get(), number, captureMs) ? number : -1;
}

} // namespace

class TestRecordingDecoder : public QObject
{
    Q_OBJECT

  private slots:
    void seekGivesThePictureAtOrBefore_data();
    void seekGivesThePictureAtOrBefore();
    void bFramesComeInTheirOrder();
    void h265PlaysEveryFrame();
    void openFailures();
};

void TestRecordingDecoder::seekGivesThePictureAtOrBefore_data()
{
    QTest::addColumn<int>("how");
    QTest::addColumn<int>("container");
    QTest::newRow("AVI finished") << int(WrittenAs::Complete) << int(Container::Avi);
    QTest::newRow("AVI cut by a crash") << int(WrittenAs::Crashed) << int(Container::Avi);
    QTest::newRow("MP4 finished") << int(WrittenAs::Complete) << int(Container::Mp4);
    QTest::newRow("MP4 cut by a crash") << int(WrittenAs::Crashed) << int(Container::Mp4);
}

void TestRecordingDecoder::seekGivesThePictureAtOrBefore()
{
    QFETCH(int, how);
    QFETCH(int, container);
    TempDir dir;
    StampedCamera camera(dir.path(), 1, kStartMs);
    camera.SetContainer(Container(container));
    camera.Skip(3, 4);
    camera.Skip(60, 90); // a second and more without a picture, across a key frame
    camera.Skip(kFrames - 5, kFrames - 1);
    QVERIFY(camera.RecordUntil(kStartMs + 40 * kFrames));
    QVERIFY(camera.EndFile(WrittenAs(how)));
    std::vector<int64_t> expected(kFrames); // the frame each slot shows
    for (const StampedCamera::Frame& f : camera.Frames())
        for (int64_t s = f.number; s < kFrames; ++s)
            expected[size_t(s)] = f.number;

    RecordingDecoder decoder;
    QCOMPARE(int(decoder.Open(camera.Files().front().path)), int(RecordingDecoder::OpenResult::Opened));
    const MediaIndex& index = decoder.Index();
    // A cut MP4 ends with its last whole fragment: the frames after it are lost.
    const int64_t lastMs = index.SlotOffsetMs(index.PictureAtOrBefore(index.SlotCount() - 1));
    const int64_t frames = std::min(kFrames, lastMs / 40 + 1);
    QVERIFY2(frames > kFrames - 40, qPrintable(QString("%1 frames left").arg(frames)));
    // Every moment of a frame's capture, in random order: the slot shown then.
    std::vector<int64_t> order(static_cast<size_t>(frames));
    for (int64_t s = 0; s < frames; ++s)
        order[size_t(s)] = s;
    std::shuffle(order.begin(), order.end(), std::mt19937(7));
    for (int64_t moment : order) {
        RecordingDecoder::Picture picture;
        QCOMPARE(int(decoder.Seek(index.SlotAtMs(moment * 40), picture)),
                 int(RecordingDecoder::Step::Picture));
        QCOMPARE(index.SlotOffsetMs(picture.slot), expected[size_t(moment)] * 40);
        QCOMPARE(NumberOf(picture), expected[size_t(moment)]);
    }
    // Onwards from a seek: each picture once, in order, to the end.
    RecordingDecoder::Picture picture;
    QCOMPARE(int(decoder.Seek(index.SlotAtMs(55 * 40), picture)), int(RecordingDecoder::Step::Picture));
    std::vector<int64_t> after;
    while (decoder.Next(picture) == RecordingDecoder::Step::Picture)
        after.push_back(NumberOf(picture));
    std::vector<int64_t> recorded;
    for (const StampedCamera::Frame& f : camera.Frames())
        if (f.number > 55 && f.number < frames)
            recorded.push_back(f.number);
    QCOMPARE(after, recorded);
    QCOMPARE(int(decoder.Seek(-1, picture)), int(RecordingDecoder::Step::End));
}

// A camera's stream with B-frames: the decoder holds pictures back to put
// them in order; each comes out with its own slot, in capture order.
void TestRecordingDecoder::bFramesComeInTheirOrder()
{
    TempDir dir;
    StampedCamera camera(dir.path(), 1, kStartMs);
    camera.SetContainer(Container::Mp4);
    QVERIFY(camera.RecordUntil(kStartMs + 4000));
    QVERIFY(camera.EndFile());
    const std::string path = dir.file("bframes.mp4");
    QVERIFY(ReencodeMp4(camera.Files().front().path, path, 3, 50, kCameraStreamHandler));
    RecordingDecoder decoder;
    QCOMPARE(int(decoder.Open(path)), int(RecordingDecoder::OpenResult::Opened));
    bool reordered = false;
    for (int64_t slot = 0; slot < decoder.Index().SlotCount(); ++slot)
        reordered = reordered || decoder.Index().SlotOffsetMs(slot) != slot * 40;
    QVERIFY2(reordered, "no B-frames made");
    RecordingDecoder::Picture picture;
    std::vector<int64_t> numbers;
    while (decoder.Next(picture) == RecordingDecoder::Step::Picture) {
        QCOMPARE(decoder.Index().SlotOffsetMs(picture.slot), NumberOf(picture) * 40);
        numbers.push_back(NumberOf(picture));
    }
    // The last few stay in the decoder's reordering queue.
    QVERIFY2(numbers.size() >= 96, qPrintable(QString::number(numbers.size())));
    for (size_t i = 0; i < numbers.size(); ++i)
        QCOMPARE(numbers[i], int64_t(i));
}

// A camera's H.265 stream: set up from its hvcC, every frame decoded in turn.
void TestRecordingDecoder::h265PlaysEveryFrame()
{
    TempDir dir;
    const std::string path = dir.file("hevc.mp4");
    QVERIFY(EncodeTestMp4(path, "libx265", 2, 25, 0, 25));
    RecordingDecoder decoder;
    QCOMPARE(int(decoder.Open(path)), int(RecordingDecoder::OpenResult::Opened));
    QCOMPARE(decoder.Index().SlotCount(), int64_t(50));
    RecordingDecoder::Picture picture;
    int64_t expected = 0;
    while (decoder.Next(picture) == RecordingDecoder::Step::Picture) {
        QCOMPARE(picture.slot, expected++);
        QCOMPARE(picture.frame->width, 320);
    }
    QCOMPARE(expected, int64_t(50));
    QCOMPARE(int(decoder.Seek(37, picture)), int(RecordingDecoder::Step::Picture));
    QCOMPARE(picture.slot, int64_t(37));
}

void TestRecordingDecoder::openFailures()
{
    TempDir dir;
    RecordingDecoder decoder;
    QCOMPARE(int(decoder.Open(dir.file("gone.avi"))), int(RecordingDecoder::OpenResult::Missing));
    std::ofstream(dir.file("text.avi")) << "hello";
    QCOMPARE(int(decoder.Open(dir.file("text.avi"))), int(RecordingDecoder::OpenResult::Unreadable));
    QVERIFY(!decoder.IsOpen());
    std::ofstream(dir.file("text.mp4")) << "hello";
    QCOMPARE(int(decoder.Open(dir.file("text.mp4"))), int(RecordingDecoder::OpenResult::Unreadable));
}

QTEST_GUILESS_MAIN(TestRecordingDecoder)
#include "TestRecordingDecoder.moc"
