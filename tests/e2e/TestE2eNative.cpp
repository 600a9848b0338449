// 原始 recording by the real executable from real network cameras on
// loopback: an RTSP server and the ffmpeg tool over HTTP send frame-stamped
// streams, and every packet the recorder stores is matched with the one the
// camera sent.
#include "FfmpegStreamServer.h"
#include "NalUnits.h"
#include "NativeRecordingCheck.h"
#include "NetworkCameraStream.h"
#include "ProgramFolder.h"
#include "RecordingChecks.h"
#include "RtspTestServer.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "app/IniFile.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

namespace {

// A frame count times this gives its playing time in seconds, which is how lost frames are turned
// into time.
constexpr double kFrameSec = 1.0 / NetworkCameraStream::kFps;

// Starts the program recording the camera at url in 原始; true once its
// first file is there.
bool StartNative(ProgramFolder& program, QProcess& torvane, const QString& url)
{
    // Written before Start, so the setting is already in config.ini when the program launches.
    IniSetInt(program.File("config.ini"), "camera1", "quality", 2);
    program.Start(torvane, url);
    // Short-circuits, so a false result covers both a process that never started and a camera that
    // produced no .mp4 within 20 s.
    return torvane.waitForStarted() && WaitForFiles(program.RecordFolder(), "*.mp4", 1, 20000);
}

} // namespace

// QtTest runs initTestCase first; it writes the source streams once into m_dir, and every later
// slot serves them from there.
class TestE2eNative : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void storesEveryPacketAsSent_data();
    void storesEveryPacketAsSent();
    void sigkillLosesAtMostASecond();
    void serverRestartGoesOnInANewFile();

  private:
    // m_dir lives as long as the test object, so the stream files whose paths m_h264 and m_h265
    // hold stay on disk for every slot.
    TempDir m_dir;
    std::string m_h264, m_h265;
};

void TestE2eNative::initTestCase()
{
    // Longer than any run here: stamps never wrap.
    NetworkCameraStream stream;
    // 40 s of frames, longer than any run here, so frame numbers only increase and comparing
    // stamps across two files means what it says.
    stream.frames = 40 * NetworkCameraStream::kFps;
    m_h264 = m_dir.file("camera.mkv");
    m_h265 = m_dir.file("camera.h265.mkv");
    std::string errors;
    QVERIFY2(stream.Write(m_h264, &errors), errors.c_str());
    // The same object is reused with only the codec changed, so both files hold the same number of
    // frames.
    stream.codec = NetworkCameraStream::Codec::H265;
    QVERIFY2(stream.Write(m_h265, &errors), errors.c_str());
}

void TestE2eNative::storesEveryPacketAsSent_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("hevc");
    QTest::newRow("RTSP H.264") << "rtsp" << false;
    QTest::newRow("RTSP H.265") << "rtsp" << true;
    QTest::newRow("HTTP H.264") << "http" << false;
}

void TestE2eNative::storesEveryPacketAsSent()
{
    QFETCH(QString, kind);
    QFETCH(bool, hevc);
    const std::string file = hevc ? m_h265 : m_h264;
    // Both servers are built, but only the one for this row's kind is started.
    RtspTestServer rtsp({{"/main", file}});
    FfmpegStreamServer http(file, FfmpegStreamServer::Protocol::Http);
    QString url;
    if (kind == "rtsp") {
        QVERIFY2(rtsp.Start(), qPrintable(rtsp.Errors()));
        url = rtsp.Url("/main");
    } else {
        QVERIFY2(http.Start(), qPrintable(http.Errors()));
        url = http.Url();
    }

    ProgramFolder program;
    QProcess torvane;
    QVERIFY2(StartNative(program, torvane, url), "no recording appeared");
    // 8 s of recording, while at least 7 s of frames is required below, leaving one second for
    // connecting.
    QTest::qWait(8000);
    // Read before the stop, so it counts what was sent while the recorder still ran; a negative
    // value skips the comparison below.
    const int64_t sentAtStop = rtsp.FramesSent("/main");
    QCOMPARE(::kill(pid_t(torvane.processId()), SIGTERM), 0);
    QVERIFY(torvane.waitForFinished(15000));
    QCOMPARE(torvane.exitStatus(), QProcess::NormalExit);
    QCOMPARE(torvane.exitCode(), 0);

    const QStringList videos = FilesIn(program.RecordFolder(), "*");
    QCOMPARE(videos.size(), 1);
    // Fourteen digits in brackets, then #1 for the only camera, and the .mp4 extension.
    QVERIFY2(QRegularExpression(R"(^\[\d{14}\]#1\.mp4$)").match(QFileInfo(videos[0]).fileName()).hasMatch(),
             qPrintable(videos[0]));
    NativeRecording recording;
    std::string why;
    // FileEnd::Finished, because SIGTERM lets the program close its file normally.
    QVERIFY2(CheckNativeRecording(videos[0].toStdString(), ReadCodedVideo(file), FileEnd::Finished,
                                  &recording, &why),
             why.c_str());
    const std::vector<StampedFrame>& frames = recording.frames;
    QVERIFY2(frames.size() >= 7 * NetworkCameraStream::kFps, qPrintable(QString::number(frames.size())));
    if (sentAtStop >= 0) {
        // What reached the recorder up to the stop is in the file, but for
        // what the network and the stop hold up.
        qInfo("last frame stored %lld, frames sent when the stop was asked %lld",
              static_cast<long long>(frames.back().number), static_cast<long long>(sentAtStop));
        // One second of slack: with 200 frames sent (numbers 0 to 199), the last stored number
        // must be at least 199 - kFps.
        QVERIFY2(frames.back().number + 1 >= sentAtStop - NetworkCameraStream::kFps,
                 qPrintable(QString("last frame %1, %2 sent").arg(frames.back().number).arg(sentAtStop)));
    }
}

void TestE2eNative::sigkillLosesAtMostASecond()
{
    RtspTestServer rtsp({{"/main", m_h264}});
    QVERIFY2(rtsp.Start(), qPrintable(rtsp.Errors()));
    ProgramFolder program;
    QProcess torvane;
    QVERIFY2(StartNative(program, torvane, rtsp.Url("/main")), "no recording appeared");
    QTest::qWait(5500);
    const int64_t sentAtKill = rtsp.FramesSent("/main");
    // SIGKILL gives the program no chance to close its file, hence FileEnd::Cut below.
    QCOMPARE(::kill(pid_t(torvane.processId()), SIGKILL), 0);
    QVERIFY(torvane.waitForFinished(5000));

    const QStringList videos = FilesIn(program.RecordFolder(), "*.mp4");
    QCOMPARE(videos.size(), 1);
    NativeRecording recording;
    std::string why;
    QVERIFY2(
        CheckNativeRecording(videos[0].toStdString(), ReadCodedVideo(m_h264), FileEnd::Cut, &recording, &why),
        why.c_str());
    const std::vector<StampedFrame>& frames = recording.frames;
    // sentAtKill frames means the last one sent is numbered sentAtKill - 1; for example, 140 sent
    // and 120 stored last gives 19 lost.
    const int64_t lostFrames = sentAtKill - 1 - frames.back().number;
    qInfo("last playable frame %lld, %lld frames (%.2f s) before the kill",
          static_cast<long long>(frames.back().number), static_cast<long long>(lostFrames),
          lostFrames * kFrameSec);
    QVERIFY2(lostFrames * kFrameSec <= 1.0, qPrintable(QString("%1 frames lost").arg(lostFrames)));
    // A player gets as far: ffprobe's count of the frames it can decode.
    QProcess probe;
    // -count_frames makes ffprobe decode the whole stream; csv=p=0 prints the count as a bare
    // number.
    probe.start("ffprobe", {"-v", "quiet", "-select_streams", "v", "-count_frames", "-show_entries",
                            "stream=nb_read_frames", "-of", "csv=p=0", videos[0]});
    QVERIFY(probe.waitForFinished(30000));
    // toLongLong yields 0 on output it cannot parse, so a failed probe also fails this check.
    QVERIFY2(probe.readAllStandardOutput().trimmed().toLongLong() >= int64_t(frames.size()),
             "ffprobe decodes fewer frames");
}

void TestE2eNative::serverRestartGoesOnInANewFile()
{
    RtspTestServer rtsp({{"/main", m_h264}});
    QVERIFY2(rtsp.Start(), qPrintable(rtsp.Errors()));
    ProgramFolder program;
    QProcess torvane;
    QVERIFY2(StartNative(program, torvane, rtsp.Url("/main")), "no recording appeared");
    QTest::qWait(4000);
    // Two seconds without a server, so the recorder loses the stream and closes its first file as
    // StreamLost.
    rtsp.Stop();
    QTest::qWait(2000);
    // Back on the same port, its stream from the start.
    QVERIFY2(rtsp.Start(), qPrintable(rtsp.Errors()));
    // Up to 30 s for the program to reconnect and begin a second file.
    QVERIFY2(WaitForFiles(program.RecordFolder(), "*.mp4", 2, 30000), "no new file after the restart");
    QTest::qWait(4000);
    QCOMPARE(::kill(pid_t(torvane.processId()), SIGTERM), 0);
    QVERIFY(torvane.waitForFinished(15000));
    QCOMPARE(torvane.exitCode(), 0);

    const QStringList videos = FilesIn(program.RecordFolder(), "*.mp4");
    QCOMPARE(videos.size(), 2);
    // Read once and used as the source for both files.
    const CodedVideo source = ReadCodedVideo(m_h264);
    NativeRecording first, second;
    std::string why;
    QVERIFY2(CheckNativeRecording(videos[0].toStdString(), source, FileEnd::StreamLost, &first, &why),
             why.c_str());
    QVERIFY2(CheckNativeRecording(videos[1].toStdString(), source, FileEnd::Finished, &second, &why),
             why.c_str());
    const std::vector<StampedFrame>& before = first.frames;
    const std::vector<StampedFrame>& after = second.frames;
    qInfo("before the restart: frames %lld to %lld; after: %lld to %lld",
          static_cast<long long>(before.front().number), static_cast<long long>(before.back().number),
          static_cast<long long>(after.front().number), static_cast<long long>(after.back().number));
    QVERIFY(before.size() >= 3 * NetworkCameraStream::kFps);
    QVERIFY(after.size() >= 3 * NetworkCameraStream::kFps);
    // The new file holds the restarted stream, which began again at frame 0.
    QVERIFY2(after.front().number < before.back().number,
             "the second file does not hold the restarted stream");
}

QTEST_GUILESS_MAIN(TestE2eNative)
#include "TestE2eNative.moc"
