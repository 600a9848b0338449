// A viewer's playback stream of recordings, on a clock of the test's own: the
// picture sent is the one recorded at the moment the clock has reached, across
// the files of a camera, from AVI and MP4 recordings alike; the recorded time
// is drawn over a camera's own stream stored as it came, and only there.
#include "web/PlaybackStream.h"

#include "FrameStampDecoder.h"
#include "Mp4Files.h"
#include "RecordingChecks.h"
#include "StampedCamera.h"
#include "TempDir.h"

#include <QtTest>

#include <opencv2/imgcodecs.hpp>

#include <cstdio>

namespace {

constexpr int64_t kStartMs = 1718000000000;

// The picture of one part of the MJPEG stream.
cv::Mat PictureOf(const std::string& part)
{
    const size_t start = part.find("\xff\xd8");
    if (start == std::string::npos)
        return {};
    const std::vector<uint8_t> jpeg(part.begin() + ptrdiff_t(start), part.end());
    return cv::imdecode(jpeg, cv::IMREAD_COLOR);
}

} // namespace

class TestPlaybackStream : public QObject
{
    Q_OBJECT

  private slots:
    void picturesFollowTheClock_data();
    void picturesFollowTheClock();
};

void TestPlaybackStream::picturesFollowTheClock_data()
{
    QTest::addColumn<int>("container");
    QTest::addColumn<bool>("cameraStream"); // the MP4 copied as a camera's own stream
    QTest::newRow("AVI") << int(Container::Avi) << false;
    QTest::newRow("MP4 encoded by the recorder") << int(Container::Mp4) << false;
    QTest::newRow("MP4 of a camera's own stream") << int(Container::Mp4) << true;
}

// Two files, 0-3 s and 4-6 s (the camera lost the second between); played
// at 2x from 1 s in.
void TestPlaybackStream::picturesFollowTheClock()
{
    QFETCH(int, container);
    QFETCH(bool, cameraStream);
    TempDir dir;
    std::vector<RecordingFile> files;
    {
        StampedCamera camera(dir.path(), 1, kStartMs);
        camera.SetContainer(Container(container));
        camera.Skip(75, 100);
        QVERIFY(camera.RecordSegments(kStartMs + 6000, 3000));
        QVERIFY(camera.EndFile());
        for (const StampedCamera::File& f : camera.Files()) {
            if (cameraStream) {
                QVERIFY(CopyIntoMp4(f.path, f.path + ".copy.mp4", kCameraStreamHandler));
                QVERIFY(std::rename((f.path + ".copy.mp4").c_str(), f.path.c_str()) == 0);
            }
            RecordingFile file;
            file.videoId = int64_t(files.size()) + 1;
            file.path = f.path;
            file.camera = 1;
            file.startMs = f.startMs;
            file.endMs = f.endMs;
            file.state = RecordingState::Clean;
            files.push_back(file);
        }
    }
    QCOMPARE(files.size(), size_t(2));

    int64_t now = 0;
    PlaybackStream stream(files, kStartMs + 1000, 2.0, 320, 240, {}, [&] { return now; });
    // Wall-clock ms from the start -> the frame recorded then (2x from 1 s).
    const std::vector<std::pair<int64_t, int64_t>> steps = {
        {0, 25},     {500, 50},
        {900, 70},   {1000, 100}, // at the gap: on at once with the next file's first picture
        {1500, 125}, {1900, 145},
    };
    for (const auto& [wallMs, number] : steps) {
        now = wallMs;
        std::string part;
        QCOMPARE(int(stream.Next(part)), int(WebStream::Fill::Data));
        const cv::Mat picture = PictureOf(part);
        QVERIFY(!picture.empty());
        int64_t shown = -1, captureMs = 0;
        QVERIFY(DecodeFrameStamp(picture, shown, captureMs));
        QCOMPARE(shown, number);
        const int label = BottomLabelPixels(picture);
        if (cameraStream)
            QVERIFY2(label > 150, qPrintable(QString::number(label)));
        else
            QCOMPARE(label, 0);
        // No second picture within the same 40 ms.
        QCOMPARE(int(stream.Next(part)), int(WebStream::Fill::Wait));
    }
    now = 2100; // 4 s + 2.2 s: past the last file
    std::string part;
    QCOMPARE(int(stream.Next(part)), int(WebStream::Fill::End));
}

QTEST_GUILESS_MAIN(TestPlaybackStream)
#include "TestPlaybackStream.moc"
