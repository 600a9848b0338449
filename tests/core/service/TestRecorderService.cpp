// The recorder without a window: a run from the settings, the recording
// folder removed under it, a network camera whose pictures never decode, and
// the free-space rule that goes on after a stop.
#include "FakeDriveProbe.h"
#include "LoopbackHttpServer.h"
#include "LoopbackPort.h"
#include "RawHttp.h"
#include "RecordingChecks.h"
#include "StampedStream.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "WebOnLoopback.h"
#include "app/ProgramPaths.h"
#include "app/Settings.h"
#include "recording/PacketMp4Writer.h"
#include "service/RecorderService.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <QDir>
#include <QSignalSpy>
#include <QtTest>

#include <random>

#include <unistd.h>

using namespace std::chrono;

namespace {

// An MJPEG stream whose parts are random bytes: the connection works, no
// picture ever decodes.
std::string GarbageMjpeg(int parts, uint32_t seed)
{
    std::mt19937 random(seed);
    std::string body;
    for (int i = 0; i < parts; ++i) {
        std::string part(4000, '\0');
        for (char& c : part)
            c = char(random() & 0xff);
        body += "--frame\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(part.size()) +
                "\r\n\r\n" + part + "\r\n";
    }
    return body;
}

QStringList Recordings(const std::string& folder)
{
    QStringList paths;
    QDir dir(QString::fromStdString(folder));
    for (const QString& name : dir.entryList({"*.avi"}, QDir::Files, QDir::Name))
        paths << dir.filePath(name);
    return paths;
}

} // namespace

class TestRecorderService : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void init();
    void cleanup();
    void removedFolderIsMadeAgainAndRecordingGoesOn();
    void cameraWhosePicturesNeverDecodeIsLost();
    void freeSpaceRuleGoesOnAfterAStop();
    void withoutAWindowNoPreviewIsMade();
    void webAccessShowsTheRunningCameras();
    void webSettingIsStoredForTheNextRun();
    void eachCameraIsRecordedAtItsQuality();
    void nativeStoresTheCamerasOwnStream();

  private:
    std::unique_ptr<TempDir> m_dir;
    std::string m_folder;
};

void TestRecorderService::initTestCase()
{
    setenv("TORVANE_NO_V4L2", "1", 1);
}

void TestRecorderService::init()
{
    m_dir = std::make_unique<TempDir>();
    g_programDir = m_dir->path();
    g_configPath = g_programDir + "config.ini";
    m_folder = m_dir->path() + "rec/";
    QVERIFY(QDir().mkpath(QString::fromStdString(m_folder)));
    Settings().Set(Settings::kSavePath, m_folder);
}

void TestRecorderService::cleanup()
{
    unsetenv("TORVANE_SOURCES");
    m_dir.reset();
}

void TestRecorderService::removedFolderIsMadeAgainAndRecordingGoesOn()
{
    setenv("TORVANE_SOURCES", "pattern;pattern", 1);
    RecorderService service;
    QSignalSpy started(&service, &RecorderService::fileStarted);
    QSignalSpy folder(&service, &RecorderService::folderEvent);
    QVERIFY(service.StartRecordingAll());
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 2, 10000);
    QTest::qWait(1500);

    // Someone deletes the folder, files and all.
    QVERIFY(QDir(QString::fromStdString(m_folder)).removeRecursively());
    QElapsedTimer sinceRemoval;
    sinceRemoval.start();
    QTRY_VERIFY_WITH_TIMEOUT(started.count() >= 4, 5000);
    // Every camera goes on in a new file in the folder made anew within 2 s.
    const qint64 resumedAfterMs = sinceRemoval.elapsed();
    QVERIFY2(resumedAfterMs <= 2500, qPrintable(QString::number(resumedAfterMs)));
    QVERIFY(folder.count() >= 2);
    QCOMPARE(folder.first().at(0).value<FolderEvent>(), FolderEvent::Gone);
    QCOMPARE(folder.last().at(0).value<FolderEvent>(), FolderEvent::Recreated);

    QTest::qWait(3000);
    service.Shutdown();
    // The new files hold what was recorded after the removal, and are finished.
    const QStringList files = Recordings(m_folder);
    QCOMPARE(files.size(), 2);
    for (const QString& path : files) {
        const double seconds = ProbeVideo(path.toStdString()).durationSec;
        QVERIFY2(seconds >= 2.5, qPrintable(path + " " + QString::number(seconds)));
    }
}

void TestRecorderService::cameraWhosePicturesNeverDecodeIsLost()
{
    LoopbackHttpServer server;
    QVERIFY(server.isListening());
    LoopbackHttpServer::Response stream;
    stream.body = GarbageMjpeg(150, 7);
    stream.headers = {{"Content-Type", "multipart/x-mixed-replace; boundary=frame"}};
    stream.sendContentLength = false;
    stream.pieceBytes = 4100;
    stream.pauseMs = 40;
    server.setResponse("/cam.mjpg", stream);
    setenv("TORVANE_SOURCES", server.url("/cam.mjpg").c_str(), 1);

    RecorderService service;
    QSignalSpy states(&service, &RecorderService::cameraStateChanged);
    QVERIFY(service.StartRecordingAll());
    QTRY_VERIFY_WITH_TIMEOUT(service.Session().State(0) == CameraState::Lost, 8000);
    QTest::qWait(1500);
    for (const QList<QVariant>& change : states)
        QVERIFY(change.at(1).value<CameraState>() != CameraState::Live); // never "信号恢复"
    QCOMPARE(service.LiveCameraCount(), 0);
    service.Shutdown();
    QVERIFY(Recordings(m_folder).isEmpty()); // nothing recorded, nothing half-made
}

void TestRecorderService::freeSpaceRuleGoesOnAfterAStop()
{
    setenv("TORVANE_SOURCES", "pattern@10", 1);
    FakeDriveProbe probe;
    probe.freeBytes = uint64_t(100) << 30; // plenty
    RecorderService::Options options;
    options.probe = &probe;
    options.index.dbPath = m_dir->path() + "video.db";
    options.checkPeriod = milliseconds(200);
    RecorderService service(options);
    QSignalSpy ended(&service, &RecorderService::runEnded);
    for (int run = 0; run < 2; ++run) {
        QSignalSpy started(&service, &RecorderService::fileStarted);
        QVERIFY(service.StartRecordingAll());
        QTRY_COMPARE_WITH_TIMEOUT(started.count(), 1, 10000);
        QTest::qWait(1100); // the next run's file has another name
        service.StopRecording();
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), run + 1, 10000);
    }
    QVERIFY(service.Index().WaitIdle(seconds(10)));
    const QStringList before = Recordings(m_folder);
    QCOMPARE(before.size(), 2);

    // No run is going: the drive runs low, and the oldest recording goes.
    probe.freeBytes = uint64_t(100) << 20;
    QTRY_VERIFY_WITH_TIMEOUT(!QFile::exists(before.first()), 5000);
    probe.freeBytes = uint64_t(100) << 30;
    QTest::qWait(600);
    QVERIFY(QFile::exists(before.last()));
}

// An unattended recorder: the cameras record, and no picture is converted for
// a window that does not exist.
void TestRecorderService::withoutAWindowNoPreviewIsMade()
{
    setenv("TORVANE_SOURCES", "pattern", 1);
    RecorderService service;
    QSignalSpy started(&service, &RecorderService::fileStarted);
    QSignalSpy previews(&service.Session(), &RecordingSession::previewReady);
    QVERIFY(service.StartRecordingAll());
    QVERIFY(started.wait(5000));
    QTest::qWait(1000);
    QCOMPARE(previews.count(), 0);
    service.Shutdown();
}

// The recorder with web access on, as a service runs it: a browser that logs
// in sees the cameras of the run and their live pictures, which change.
void TestRecorderService::webAccessShowsTheRunningCameras()
{
    const int port = FreeLoopbackPort();
    EnableWebOnLoopback(port, "correct horse");
    setenv("TORVANE_SOURCES", "pattern;pattern,stall=5", 1);
    RecorderService service;
    service.Start();
    QVERIFY(service.IsWebAccessRunning());
    QVERIFY(service.StartRecordingAll());
    QTRY_VERIFY_WITH_TIMEOUT(service.Session().State(1) == CameraState::Lost, 8000);

    const RawResponse login = Exchange(port, RequestText("POST", "/login", {}, "password=correct+horse"));
    QCOMPARE(login.status, 303);
    const std::string setCookie = login.Header("set-cookie");
    const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";

    const RawResponse cameras = Exchange(port, RequestText("GET", "/api/cameras", cookie));
    QCOMPARE(cameras.status, 200);
    const QJsonArray list = QJsonDocument::fromJson(QByteArray::fromStdString(cameras.body)).array();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toObject()["number"].toInt(), 1);
    QCOMPARE(list[0].toObject()["state"].toString(), QString("live"));
    QCOMPARE(list[1].toObject()["state"].toString(), QString("lost"));

    // The live stream: pictures of the recording, one after another.
    const int fd = ConnectLoopback(port);
    QVERIFY(fd >= 0);
    QVERIFY(SendAll(fd, RequestText("GET", "/live/1.mjpg", cookie)));
    const RawResponse live = ReadResponse(fd, 3000, 200000);
    ::close(fd);
    QCOMPARE(live.status, 200);
    size_t pictures = 0;
    for (size_t at = live.body.find("\xff\xd8"); at != std::string::npos;
         at = live.body.find("\xff\xd8", at + 2))
        ++pictures;
    QVERIFY2(pictures >= 3, qPrintable(QString::number(pictures)));

    service.Shutdown();
    QVERIFY(!service.IsWebAccessRunning());
}

// Motion detection switched off for one camera from a browser: stored as the
// options dialog stores it, and the next run detects motion on the other
// camera only.
void TestRecorderService::webSettingIsStoredForTheNextRun()
{
    const int port = FreeLoopbackPort();
    EnableWebOnLoopback(port, "correct horse");
    const Settings settings;
    setenv("TORVANE_SOURCES", "pattern;pattern", 1);
    RecorderService service;
    service.Start();
    QSignalSpy ended(&service, &RecorderService::runEnded);
    QVERIFY(service.StartRecordingAll());

    const RawResponse login = Exchange(port, RequestText("POST", "/login", {}, "password=correct+horse"));
    QCOMPARE(login.status, 303);
    const std::string setCookie = login.Header("set-cookie");
    const std::string cookie = "Cookie: " + setCookie.substr(0, setCookie.find(';')) + "\r\n";
    const std::string csrf =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(Exchange(port, RequestText("GET", "/api/session", cookie)).body))
            .object()["csrf"]
            .toString()
            .toStdString();
    const std::string change = cookie + "X-CSRF-Token: " + csrf + "\r\n";
    QCOMPARE(
        Exchange(port, RequestText("POST", "/api/settings", change, "camera=2&motionDetection=0")).status,
        202);
    QCOMPARE(
        Exchange(port, RequestText("POST", "/api/settings", change, "camera=3&motionDetection=0")).status,
        404);
    QTRY_COMPARE_WITH_TIMEOUT(settings.Get(Settings::kMotion, 1), 0, 5000);
    QCOMPARE(settings.Get(Settings::kMotion, 0), 1);
    const QJsonArray list =
        QJsonDocument::fromJson(
            QByteArray::fromStdString(Exchange(port, RequestText("GET", "/api/settings", cookie)).body))
            .array();
    QCOMPARE(list.size(), 2);
    QCOMPARE(list[0].toObject()["motionDetection"].toBool(), true);
    QCOMPARE(list[1].toObject()["motionDetection"].toBool(), false);

    service.StopRecording();
    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 10000);
    QSignalSpy motion(&service, &RecorderService::motionChanged);
    QVERIFY(service.StartRecordingAll());
    QTRY_VERIFY_WITH_TIMEOUT(!motion.isEmpty(), 10000);
    QTest::qWait(2000);
    for (const QList<QVariant>& change : motion)
        QCOMPARE(change.at(0).toInt(), 0);
    service.Shutdown();
}

// 录像画质 from each camera's settings: 标准 stays 320x240 XVID AVI; 高清 is
// H.264 MP4 at the camera's size and rate; 原始 of a synthetic camera, which
// has no stream of its own, falls back to 高清.
void TestRecorderService::eachCameraIsRecordedAtItsQuality()
{
    setenv("TORVANE_SOURCES", "pattern,size=640x360;pattern@30,size=1280x720;pattern@25,size=640x480", 1);
    Settings().Set(Settings::kQuality, 1, 1);
    Settings().Set(Settings::kQuality, 2, 2);
    RecorderService service;
    QSignalSpy started(&service, &RecorderService::fileStarted);
    QVERIFY(service.StartRecordingAll());
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 3, 10000);
    QTest::qWait(3000);
    service.Shutdown();

    QDir dir(QString::fromStdString(m_folder));
    const QStringList avi = dir.entryList({"*#1.avi"}, QDir::Files);
    QCOMPARE(avi.size(), 1);
    QCOMPARE(FormatSummary(ProbeVideo(dir.filePath(avi[0]).toStdString())),
             std::string("mpeg4 XVID 320x240 25/1"));
    QCOMPARE(dir.entryList({"*#1.mp4", "*#2.avi", "*#3.avi"}, QDir::Files).size(), 0);
    struct Expected
    {
        const char* pattern;
        int width;
        int height;
        double fps;
    };
    for (const Expected& expected : {Expected{"*#2.mp4", 1280, 720, 30}, Expected{"*#3.mp4", 640, 480, 25}}) {
        const QStringList mp4 = dir.entryList({expected.pattern}, QDir::Files);
        QCOMPARE(mp4.size(), 1);
        const std::string path = dir.filePath(mp4[0]).toStdString();
        const VideoInfo info = ProbeVideo(path);
        QCOMPARE(info.codec, std::string("h264"));
        QCOMPARE(info.width, expected.width);
        QCOMPARE(info.height, expected.height);
        // Every frame of the camera, not one per 1/25 s.
        const double rate = FrameTimes(path).size() / info.durationSec;
        QVERIFY2(std::abs(rate - expected.fps) < 2, qPrintable(QString::number(rate)));
    }
}

// 原始 stores an H.264 stream's own packets; a camera without such a stream
// (a synthetic camera, an MJPEG stream) is recorded as 高清.
void TestRecorderService::nativeStoresTheCamerasOwnStream()
{
    StampedStreamSpec h264;
    h264.frames = 50;
    const std::string stream = m_folder + "../camera.mkv";
    QVERIFY(MakeStampedStream(stream, h264));
    StampedStreamSpec mjpeg = h264;
    mjpeg.encoder = "mjpeg";
    const std::string jpegs = m_folder + "../camera.avi";
    QVERIFY(MakeStampedStream(jpegs, mjpeg));
    const std::string sources = "pattern,size=320x240;" + stream + ";" + jpegs;
    setenv("TORVANE_SOURCES", sources.c_str(), 1);
    for (int camera : {0, 1, 2})
        Settings().Set(Settings::kQuality, camera, 2);
    RecorderService service;
    QSignalSpy started(&service, &RecorderService::fileStarted);
    QVERIFY(service.StartRecordingAll());
    QTRY_COMPARE_WITH_TIMEOUT(started.count(), 3, 10000);
    QTest::qWait(3000);
    service.Shutdown();

    QDir dir(QString::fromStdString(m_folder));
    QCOMPARE(dir.entryList({"*.avi"}, QDir::Files).size(), 0);
    for (int camera : {1, 2, 3}) {
        const QStringList mp4 = dir.entryList({QString("*#%1.mp4").arg(camera)}, QDir::Files);
        QCOMPARE(mp4.size(), 1);
        const std::string path = dir.filePath(mp4[0]).toStdString();
        const VideoInfo info = ProbeVideo(path);
        QCOMPARE(info.codec, std::string("h264"));
        QCOMPARE(info.width, 320);
        std::string handler;
        const std::vector<StoredPacket> packets = ReadStoredPackets(path, &handler);
        QVERIFY(!packets.empty());
        QCOMPARE(handler == PacketMp4Writer::kHandlerName, camera == 2);
        if (camera != 2)
            continue;
        // The stream's own packets, in order from a key frame on.
        const std::vector<StoredPacket> original = ReadStoredPackets(stream);
        size_t at = 0;
        while (at < original.size() && PictureNals(original[at]) != PictureNals(packets.front()))
            ++at;
        QVERIFY(at < original.size() && original[at].key);
        for (size_t i = 0; i < packets.size(); ++i)
            QVERIFY(PictureNals(packets[i]) == PictureNals(original[(at + i) % original.size()]));
    }
}

QTEST_GUILESS_MAIN(TestRecorderService)
#include "TestRecorderService.moc"
