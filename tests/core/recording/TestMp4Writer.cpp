#include "recording/Mp4Writer.h"

#include "FrameStampDecoder.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "capture/FrameStamp.h"
#include "recording/FrameConverter.h"

#include <QFile>
#include <QProcess>
#include <QTest>

#include <opencv2/imgproc.hpp>

#include <sys/resource.h>

#include <csignal>

extern "C" {
#include <libavutil/frame.h>
}

using namespace std::chrono;
using Clock = RecordingWriter::Clock;

namespace {

// Camera pictures as the channel hands them over: YUV 4:2:0, stamped with
// their number, on grain so the encoder has something to do.
class StampedPictures
{
  public:
    StampedPictures(int width, int height) : m_bgr(height, width, CV_8UC3), m_frame(av_frame_alloc()) {}
    ~StampedPictures() { av_frame_free(&m_frame); }

    const AVFrame* Make(int64_t number)
    {
        cv::randu(m_bgr, cv::Scalar::all(60), cv::Scalar::all(120));
        FrameStamp::Draw(m_bgr, number, 1000 * number);
        Picture picture;
        picture.format = AV_PIX_FMT_BGR24;
        picture.width = m_bgr.cols;
        picture.height = m_bgr.rows;
        picture.data[0] = m_bgr.data;
        picture.linesize[0] = int(m_bgr.step[0]);
        if (!PrepareWritableFrame(m_frame, m_bgr.cols, m_bgr.rows) || !m_converter.Convert(picture, m_frame))
            return nullptr;
        return m_frame;
    }

  private:
    cv::Mat m_bgr;
    AVFrame* m_frame;
    FrameConverter m_converter;
};

// Times (s) of the key frames of a file's video, as the demuxer marks them.
std::vector<double> KeyFrameTimes(const std::string& path)
{
    QProcess probe;
    probe.start("ffprobe", {"-v", "error", "-select_streams", "v:0", "-show_entries", "packet=pts_time,flags",
                            "-of", "csv=p=0", QString::fromStdString(path)});
    probe.waitForFinished(60000);
    std::vector<double> times;
    for (const QByteArray& line : probe.readAllStandardOutput().split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 2 && fields[1].contains('K'))
            times.push_back(fields[0].toDouble());
    }
    return times;
}

} // namespace

class TestMp4Writer : public QObject
{
    Q_OBJECT

  private slots:
    void keepsEveryFrameAtItsCaptureTime_data();
    void keepsEveryFrameAtItsCaptureTime();
    void keyFrameAtLeastEverySecond();
    void abandonedFilePlaysToItsLastFragment();
    void writeErrorKeepsWhatIsOnDisk();
    void folderThatCannotBeWritten();
};

void TestMp4Writer::keepsEveryFrameAtItsCaptureTime_data()
{
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("height");
    QTest::addColumn<QList<int>>("gapsMs"); // between captures, repeated
    QTest::newRow("1280x720 at 25 fps") << 1280 << 720 << QList<int>{40};
    QTest::newRow("640x480 at 30 fps") << 640 << 480 << QList<int>{33, 33, 34};
    // A camera that does not keep time: no padding, no frame dropped.
    QTest::newRow("uneven") << 640 << 360 << QList<int>{20, 95, 40, 61, 140};
}

// The file holds every picture, in order, at its capture time, and lasts as
// long as the footage (the last frame included).
void TestMp4Writer::keepsEveryFrameAtItsCaptureTime()
{
    QFETCH(int, width);
    QFETCH(int, height);
    QFETCH(QList<int>, gapsMs);
    TempDir dir;
    const std::string path = dir.file("hd.mp4");
    Mp4Writer writer;
    QVERIFY(writer.Open(path));
    writer.SetStartWallMs(1'700'000'000'000);
    StampedPictures pictures(width, height);
    const Clock::time_point start = Clock::now();
    std::vector<int64_t> offsetsMs;
    int64_t offsetMs = 0;
    for (int number = 0; number < 60; ++number) {
        offsetsMs.push_back(offsetMs);
        const Clock::time_point captured = start + milliseconds(offsetMs);
        QVERIFY(writer.WantsFrame(captured));
        QCOMPARE(writer.WriteFrame(pictures.Make(number), captured), RecordingWriter::WriteResult::Written);
        // The same moment again is not a new frame.
        QVERIFY(!writer.WantsFrame(captured));
        offsetMs += gapsMs[number % gapsMs.size()];
    }
    QVERIFY(writer.Close());
    QCOMPARE(writer.FramesWritten(), int64_t(60));
    QCOMPARE(writer.SlotsCovered(), int64_t(60));

    const VideoInfo info = ProbeVideo(path);
    QCOMPARE(info.codec, std::string("h264"));
    QCOMPARE(info.width, width);
    QCOMPARE(info.height, height);
    const double lastFrameSec = offsetsMs.back() / 1000.0;
    const double frameSec = lastFrameSec / 59;
    QVERIFY2(std::abs(info.durationSec - (lastFrameSec + frameSec)) < 0.01,
             qPrintable(QString::number(info.durationSec)));
    QVERIFY(std::abs(writer.EndWallMs() - writer.StartWallMs() - (lastFrameSec + frameSec) * 1000) <= 2);

    const std::vector<StampedFrame> frames = StampedFrames(path);
    QCOMPARE(frames.size(), size_t(60));
    for (size_t i = 0; i < frames.size(); ++i) {
        QCOMPARE(frames[i].number, int64_t(i));
        QVERIFY2(std::abs(frames[i].positionSec - offsetsMs[i] / 1000.0) < 0.002,
                 qPrintable(QString("frame %1 at %2 s").arg(i).arg(frames[i].positionSec)));
    }
}

void TestMp4Writer::keyFrameAtLeastEverySecond()
{
    TempDir dir;
    const std::string path = dir.file("keys.mp4");
    Mp4Writer writer;
    QVERIFY(writer.Open(path));
    StampedPictures pictures(640, 360);
    const Clock::time_point start = Clock::now();
    for (int number = 0; number < 250; ++number) // 10 s at 25 fps
        QCOMPARE(writer.WriteFrame(pictures.Make(number), start + milliseconds(40 * number)),
                 RecordingWriter::WriteResult::Written);
    QVERIFY(writer.Close());
    const std::vector<double> keys = KeyFrameTimes(path);
    QVERIFY(!keys.empty());
    QCOMPARE(keys.front(), 0.0);
    QVERIFY(LongestGapSec(keys, 0, 9.96) <= 1.0 + 1e-6);
}

// A process killed in the middle of a file (the file copied while the writer
// is still open is what the disk holds then): the file plays without repair,
// every frame in order, up to at most a second before the end.
void TestMp4Writer::abandonedFilePlaysToItsLastFragment()
{
    TempDir dir;
    const std::string path = dir.file("open.mp4");
    Mp4Writer writer;
    QVERIFY(writer.Open(path));
    StampedPictures pictures(1280, 720);
    const Clock::time_point start = Clock::now();
    const int written = 137; // 5.48 s: the end falls inside a fragment
    for (int number = 0; number < written; ++number)
        QCOMPARE(writer.WriteFrame(pictures.Make(number), start + milliseconds(40 * number)),
                 RecordingWriter::WriteResult::Written);
    const std::string copy = dir.file("killed.mp4");
    QVERIFY(QFile::copy(QString::fromStdString(path), QString::fromStdString(copy)));

    const std::vector<StampedFrame> frames = StampedFrames(copy);
    QVERIFY2(!frames.empty(), "nothing reached the file");
    for (size_t i = 0; i < frames.size(); ++i)
        QCOMPARE(frames[i].number, int64_t(i));
    const int64_t lost = written - 1 - frames.back().number;
    qInfo("abandoned after %d frames: %lld lost", written, static_cast<long long>(lost));
    QVERIFY2(lost * 40 <= 1000, qPrintable(QString("%1 frames lost").arg(lost)));
    QVERIFY(DecodesCleanly(copy));
    const VideoInfo info = ProbeVideo(copy);
    QVERIFY2(info.durationSec >= (written - 1) * 0.04 - 1.0, qPrintable(QString::number(info.durationSec)));
    QVERIFY(writer.Close());
}

// A write error (the file-size limit, as a full disk would be) ends the file:
// Failed from then on, and what reached the disk still plays.
void TestMp4Writer::writeErrorKeepsWhatIsOnDisk()
{
    TempDir dir;
    const std::string path = dir.file("full.mp4");
    Mp4Writer writer;
    QVERIFY(writer.Open(path));
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    limited.rlim_cur = 2 * 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

    StampedPictures pictures(640, 360);
    const Clock::time_point start = Clock::now();
    RecordingWriter::WriteResult result = RecordingWriter::WriteResult::Written;
    int number = 0;
    for (; number < 2000 && result != RecordingWriter::WriteResult::Failed; ++number)
        result = writer.WriteFrame(pictures.Make(number), start + milliseconds(40 * number));
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(result, RecordingWriter::WriteResult::Failed);
    QVERIFY(writer.HasFailed());
    QVERIFY(!writer.IsOpen());
    QVERIFY(!writer.LastError().empty());
    QCOMPARE(writer.WriteFrame(pictures.Make(number), start + milliseconds(40 * number)),
             RecordingWriter::WriteResult::Failed);
    const std::vector<StampedFrame> frames = StampedFrames(path);
    QVERIFY2(frames.size() > 50, qPrintable(QString::number(frames.size())));
    for (size_t i = 0; i < frames.size(); ++i)
        QCOMPARE(frames[i].number, int64_t(i));
}

void TestMp4Writer::folderThatCannotBeWritten()
{
    Mp4Writer writer;
    QVERIFY(!writer.Open("/nonexistent-folder/x.mp4"));
    QCOMPARE(writer.LastFailure(), RecordingWriter::Failure::Other);
    QVERIFY(!writer.IsOpen());
}

QTEST_GUILESS_MAIN(TestMp4Writer)
#include "TestMp4Writer.moc"
