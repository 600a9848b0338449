// The network cameras the end-to-end tests record from, checked with the
// ffmpeg tool as the client: what it stores by stream copy is what the
// recorder's own files are held against.
#include "FfmpegStreamServer.h"
#include "NalUnits.h"
#include "NetworkCameraStream.h"
#include "RecordingChecks.h"
#include "RtspTestServer.h"
#include "TempDir.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <cmath>

namespace {

// ffmpeg storing a stream as it comes, into fragmented MP4.
void StartCopy(QProcess& ffmpeg, const QString& url, double seconds, const std::string& out)
{
    // -nostdin keeps ffmpeg from reading the test's input. -v error cuts its output down to
    // errors, which is what a failed copy then shows.
    QStringList args{"-nostdin", "-v", "error", "-y"};
    // Only RTSP sources are pulled over TCP transport rather than UDP. The HTTP and plain TCP
    // sources take no such option.
    if (url.startsWith("rtsp:"))
        args << "-rtsp_transport"
             << "tcp";
    // -t bounds the seconds read. -c copy stores the packets as they arrive, without re-encoding.
    // The movflags write a fragmented MP4 with a fragment at each key frame.
    args << "-i" << url << "-t" << QString::number(seconds) << "-c"
         << "copy"
         << "-movflags"
         << "frag_keyframe+empty_moov+default_base_moof" << QString::fromStdString(out);
    // Returns at once. The caller waits through Copied.
    ffmpeg.start("ffmpeg", args);
}

bool Copied(QProcess& ffmpeg)
{
    // Success only if ffmpeg ends within 30 s, by itself and with exit code 0.
    return ffmpeg.waitForFinished(30000) && ffmpeg.exitStatus() == QProcess::NormalExit &&
           ffmpeg.exitCode() == 0;
}

} // namespace

class TestRtspTestServer : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void streamCopyKeepsEveryPacket_data();
    void streamCopyKeepsEveryPacket();
    void clientsShareOneRealTimeStreamAndTheServerRestarts();

  private:
    // Both stream files are written once in initTestCase, and every test serves them from this
    // folder.
    TempDir m_dir;
    std::string m_h264, m_h265;
};

void TestRtspTestServer::initTestCase()
{
    m_h264 = m_dir.file("camera.mkv");
    m_h265 = m_dir.file("camera.h265.mkv");
    std::string errors;
    NetworkCameraStream stream;
    // 500 frames at 25 fps make a 20 s stream.
    stream.frames = 25 * 20;
    QVERIFY2(stream.Write(m_h264, &errors), errors.c_str());
    // Only the codec changes, so the H.265 file has the same frame count, key frames and stamps.
    stream.codec = NetworkCameraStream::Codec::H265;
    QVERIFY2(stream.Write(m_h265, &errors), errors.c_str());

    // The files themselves: 25 fps, a key frame every second, stamps 0, 1, 2, ...
    for (const std::string& file : {m_h264, m_h265}) {
        const CodedVideo coded = ReadCodedVideo(file);
        QVERIFY(coded.ok);
        QCOMPARE(int(coded.packets.size()), stream.frames);
        for (size_t i = 0; i < coded.packets.size(); ++i) {
            // Packets 0, 25, 50, ... are key frames.
            QCOMPARE(coded.packets[i].key, i % 25 == 0);
            // Packet 25, for example, is stamped 1000 ms.
            QCOMPARE(coded.packets[i].ptsMs, int64_t(i * 40));
        }
        const std::vector<StampedFrame> frames = StampedFrames(file);
        QCOMPARE(int(frames.size()), stream.frames);
        for (size_t i = 0; i < frames.size(); ++i) {
            QCOMPARE(frames[i].number, int64_t(i));
            QCOMPARE(frames[i].timeMs, NetworkCameraStream::StampMs(int64_t(i)));
        }
    }
}

void TestRtspTestServer::streamCopyKeepsEveryPacket_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("hevc");
    // H.265 is checked over RTSP only.
    QTest::newRow("RTSP H.264") << "rtsp" << false;
    QTest::newRow("RTSP H.265") << "rtsp" << true;
    QTest::newRow("HTTP H.264") << "http" << false;
    QTest::newRow("TCP H.264") << "tcp" << false;
}

void TestRtspTestServer::streamCopyKeepsEveryPacket()
{
    QFETCH(QString, kind);
    QFETCH(bool, hevc);
    const std::string file = hevc ? m_h265 : m_h264;
    // Both servers are built for every row, but only the one the row names is started.
    RtspTestServer rtsp({{"/main", file}});
    // Any kind but "http" gets the TCP protocol. For "rtsp" this server is never started.
    FfmpegStreamServer plain(file, kind == "http" ? FfmpegStreamServer::Protocol::Http
                                                  : FfmpegStreamServer::Protocol::Tcp);
    QString url;
    if (kind == "rtsp") {
        QVERIFY2(rtsp.Start(), qPrintable(rtsp.Errors()));
        url = rtsp.Url("/main");
    } else {
        QVERIFY2(plain.Start(), qPrintable(plain.Errors()));
        url = plain.Url();
    }
    const std::string out = m_dir.file(QTest::currentDataTag() + std::string(".mp4"));
    QProcess ffmpeg;
    // A 4 s copy.
    StartCopy(ffmpeg, url, 4, out);
    QVERIFY2(Copied(ffmpeg), ffmpeg.readAllStandardError().constData());

    const CodedVideo source = ReadCodedVideo(file);
    const CodedVideo copied = ReadCodedVideo(out);
    // SamePackets sets first to the source position the copy lines up with. The first decoded
    // frame's number must equal it below.
    size_t first = 0;
    std::string why;
    QVERIFY2(SamePackets(source, copied, &first, &why), why.c_str());
    // The copy has to begin at a key frame.
    QVERIFY(copied.packets.front().key);
    // At 25 fps, 4 s would be 100 packets. At least 90 are required.
    QVERIFY2(copied.packets.size() >= 90, qPrintable(QString::number(copied.packets.size())));
    const std::vector<StampedFrame> frames = StampedFrames(out);
    QVERIFY2(ConsecutiveStamps(frames, &why), why.c_str());
    QCOMPARE(frames.front().number, int64_t(first));
    // One decoded frame for each copied packet.
    QCOMPARE(frames.size(), copied.packets.size());
}

void TestRtspTestServer::clientsShareOneRealTimeStreamAndTheServerRestarts()
{
    // Both mounts serve the same file, so /sub's count shows whether a mount's stream is shared.
    RtspTestServer server({{"/main", m_h264}, {"/sub", m_h264}});
    QVERIFY2(server.Start(), qPrintable(server.Errors()));
    // Kept to check that the restart comes back on the same port.
    const int port = server.Port();
    QCOMPARE(server.FramesSent("/main"), int64_t(-1)); // nobody watches yet

    QProcess early, late;
    // Timeline: early reads from 0 to 6 s and late from 2 to 5 s, so both are connected during the
    // 3 to 5 s measurement below.
    StartCopy(early, server.Url("/main"), 6, m_dir.file("early.mp4"));
    QTest::qWait(2000);
    // Frames already sent when the second client joins.
    const int64_t atJoin = server.FramesSent("/main");
    StartCopy(late, server.Url("/main"), 3, m_dir.file("late.mp4"));
    QTest::qWait(1000);
    QCOMPARE(server.FramesSent("/sub"), int64_t(-1)); // a mount of its own: not started by /main's clients
    // Real time: 25 frames a second of the wall clock, give or take the
    // frames a query may fall between.
    QElapsedTimer clock;
    clock.start();
    const int64_t before = server.FramesSent("/main");
    QTest::qWait(2000);
    const int64_t after = server.FramesSent("/main");
    // Frames expected for the measured wall time. For 2000 ms at 25 fps that is 50, and the check
    // below allows 5 either way.
    const double expected = clock.elapsed() / 1000.0 * NetworkCameraStream::kFps;
    qInfo("frames sent: %lld, then %lld after %lld ms", static_cast<long long>(before),
          static_cast<long long>(after), static_cast<long long>(clock.elapsed()));
    QVERIFY2(std::abs(double(after - before) - expected) <= 5,
             qPrintable(QString("%1 frames in %2 ms").arg(after - before).arg(clock.elapsed())));
    QVERIFY(Copied(early));
    QVERIFY(Copied(late));

    // The second client joined the running stream at its next key frame.
    const std::vector<StampedFrame> earlyFrames = StampedFrames(m_dir.file("early.mp4"));
    const std::vector<StampedFrame> lateFrames = StampedFrames(m_dir.file("late.mp4"));
    QVERIFY(!earlyFrames.empty() && !lateFrames.empty());
    // The first client started the stream, so its copy begins within the first second.
    QVERIFY2(earlyFrames.front().number < 25, qPrintable(QString::number(earlyFrames.front().number)));
    // A multiple of 25 is a key frame.
    QCOMPARE(lateFrames.front().number % 25, int64_t(0));
    // For example, with atJoin at 51 the first frame should be 75, and the bound is 101.
    QVERIFY2(lateFrames.front().number >= atJoin && lateFrames.front().number <= atJoin + 50,
             qPrintable(QString("joined at %1, first frame %2").arg(atJoin).arg(lateFrames.front().number)));

    // Down, then up again on the same port with its streams from the start.
    server.Stop();
    QVERIFY(!server.Running());
    QProcess refused;
    // While stopped, the connection fails and ffmpeg exits with an error within 10 s.
    StartCopy(refused, server.Url("/main"), 1, m_dir.file("refused.mp4"));
    QVERIFY(refused.waitForFinished(10000));
    QVERIFY(refused.exitCode() != 0);
    QVERIFY2(server.Start(), qPrintable(server.Errors()));
    QCOMPARE(server.Port(), port);
    QProcess again;
    StartCopy(again, server.Url("/main"), 2, m_dir.file("again.mp4"));
    QVERIFY(Copied(again));
    const std::vector<StampedFrame> againFrames = StampedFrames(m_dir.file("again.mp4"));
    QVERIFY(!againFrames.empty());
    // The restarted stream begins from its start again, not where it left off.
    QVERIFY2(againFrames.front().number < 25, qPrintable(QString::number(againFrames.front().number)));
}

QTEST_GUILESS_MAIN(TestRtspTestServer)
#include "TestRtspTestServer.moc"
