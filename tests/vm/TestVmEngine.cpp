// The recording engine on a real kernel driver (vivid, in the test VM): one
// run of "Torvane task" over both devices while the scenario unplugs the
// first device with the driver's own control, then drops buffers, slows the
// device's frame rate and injects a fatal streaming error. The program must ask the
// devices for a size they offer, keep the picture's aspect ratio, and bring a
// lost camera back in a new file while the other camera records on.
#include "RecordingChecks.h"
#include "V4l2TestDevice.h"
#include "VideoProbe.h"
#include "VividPicture.h"
#include "VividRun.h"
#include "VmTest.h"

#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <functional>

namespace {

constexpr const char* kFirstNode = "/dev/video0";
constexpr const char* kSecondNode = "/dev/video1";
// Generous on the emulated CPU: a camera that delivers nothing for 2 s is
// lost, so a longer stretch without a new picture means frames were missed.
constexpr double kMaxFrozenSec = 2.5;

using Events = std::vector<std::pair<QString, std::function<bool()>>>;

// Polls the events together and sets each one's fact to the seconds after
// which it was first seen (-1 when it was not within timeoutMs).
void WatchEvents(VmFacts& facts, const Events& events, int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    std::vector<bool> seen(events.size(), false);
    while (std::find(seen.begin(), seen.end(), false) != seen.end() && clock.elapsed() <= timeoutMs) {
        for (size_t i = 0; i < events.size(); ++i)
            if (!seen[i] && events[i].second()) {
                seen[i] = true;
                facts.Set(events[i].first, clock.elapsed() / 1000.0);
            }
        QTest::qWait(50);
    }
    for (size_t i = 0; i < events.size(); ++i)
        if (!seen[i])
            facts.Set(events[i].first, -1);
}

int ReconnectsOfFirstDevice()
{
    const std::vector<std::string> lines = KernelLogLines();
    return int(std::count_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.find("vivid-000: reconnect") != std::string::npos;
    }));
}

QJsonValue ControlResult(const V4l2TestDevice& device, const std::string& name, int value)
{
    std::string error;
    return device.SetControl(name, value, &error) ? QString("ok") : QString::fromStdString(error);
}

QJsonObject DeviceFacts(const V4l2TestDevice& device)
{
    QJsonObject facts;
    V4l2TestDevice::Format format;
    if (device.CurrentFormat(format))
        facts["format"] = QString("%1 %2x%3")
                              .arg(QString::fromStdString(FourccText(format.pixelFormat)))
                              .arg(format.width)
                              .arg(format.height);
    // The sizes of every format the driver lists (vivid's are the same for
    // all, and it lists no MJPG).
    QJsonObject offered;
    for (const char* fourcc : {"YUYV", "UYVY", "NV12", "YU12", "BGR3", "RGB3", "MJPG"}) {
        const uint32_t code = uint32_t(fourcc[0]) | uint32_t(fourcc[1]) << 8 | uint32_t(fourcc[2]) << 16 |
                              uint32_t(fourcc[3]) << 24;
        QJsonArray sizes;
        for (const auto& [width, height] : device.FrameSizes(code))
            sizes.append(QString("%1x%2").arg(width).arg(height));
        offered[fourcc] = sizes;
    }
    facts["offered"] = offered;
    return facts;
}

void Scenario(VmFacts& facts)
{
    qunsetenv("TORVANE_NO_V4L2");
    qunsetenv("TORVANE_SOURCES");
    std::string error;
    facts.Set("prepared", VividRun::PrepareDevices(&error) ? "ok" : QString::fromStdString(error));

    VividRun run("engine");
    run.Start({"LD_PRELOAD=" + qEnvironmentVariable("TORVANE_VM_IOCTL_LOG_LIB"),
               "TORVANE_IOCTL_LOG=" + VmTest::ResultsFile("ioctl.log")});
    const bool started = run.WaitForVideos(1, 1, 120000) && run.WaitForVideos(2, 1, 30000);
    facts.Set("started", started);
    const V4l2TestDevice first(kFirstNode);
    if (started) {
        QTest::qWait(6000); // the first files, for the aspect ratio

        // Unplug: the driver brings the device back once every handle on it
        // is closed, so its "reconnect" shows that the program let go.
        const int reconnects = ReconnectsOfFirstDevice();
        const qint64 pid = run.Pid();
        facts.Set("disconnect", ControlResult(first, "disconnect", 1));
        WatchEvents(facts,
                    {{"handleClosedAfterSec",
                      [&] {
                          const std::vector<std::string> open = VideoNodesOpenBy(pid);
                          return std::find(open.begin(), open.end(), kFirstNode) == open.end();
                      }},
                     {"backAfterSec", [&] { return ReconnectsOfFirstDevice() > reconnects; }},
                     {"resumedAfterSec", [&] { return run.Videos(1).size() >= 2; }}},
                    30000);
        QTest::qWait(6000);

        // Faults a camera survives: its file goes on. Dropped buffers show
        // only as gaps in the sequence numbers; 30 % keeps a 2 s gap
        // improbable even at a few frames a second.
        const int filesBefore = run.Videos(1).size();
        facts.Set("dropped", ControlResult(first, "percentage_of_dropped_buffers", 30));
        QTest::qWait(6000);
        first.SetControl("percentage_of_dropped_buffers", 0);
        // A reduced frame rate: the device slows to 2 frames a second while
        // streaming. (vivid's "reduced_framerate" control changes nothing on
        // a webcam input; it applies to its HDMI inputs.)
        facts.Set("slowed", first.SetFrameRate(2) ? "ok" : "cannot set 2 fps");
        QTest::qWait(6000);
        first.SetFrameRate(25);
        facts.Set("newFilesDuringFaults", run.Videos(1).size() - filesBefore);

        // A fatal streaming error: handled like an unplug.
        const int filesBeforeFatal = run.Videos(1).size();
        facts.Set("fatal", ControlResult(first, "inject_fatal_streaming_error", 1));
        WatchEvents(facts, {{"recoveredAfterSec", [&] { return run.Videos(1).size() > filesBeforeFatal; }}},
                    30000);
        QTest::qWait(5000);
    }
    QString why;
    facts.Set("stopped", run.Stop(&why) ? "exit 0" : why);
    facts.Set("firstDevice", DeviceFacts(first));
    facts.Set("secondDevice", DeviceFacts(V4l2TestDevice(kSecondNode)));
}

QString RecordFolder()
{
    return VmTest::ResultsFile("engine/监控录像/");
}

QStringList Videos(int camera)
{
    return FilesIn(RecordFolder().toStdString(), QString("*#%1.avi").arg(camera));
}

QString Name(const QString& path)
{
    return QFileInfo(path).fileName();
}

// A file of a lost camera: complete (an index, so a duration) and indexed.
QString CheckFinished(const QString& path)
{
    if (ProbeVideo(path.toStdString()).durationSec <= 0)
        return Name(path) + " has no duration: not finished";
    const std::vector<std::string> rows = IndexRows(VmTest::ResultsFile("engine/video.db").toStdString());
    if (std::find(rows.begin(), rows.end(), path.toStdString()) == rows.end())
        return Name(path) + " is not in the index";
    return QString();
}

} // namespace

class TestVmEngine : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void asksForASizeTheDeviceOffers();
    void keepsTheAspectRatio();
    void unplugResumesInANewFile();
    void droppedBuffersAndAReducedRateKeepRecording();
    void fatalStreamingErrorRecoversLikeAnUnplug();
    void stopsWithEveryFileIndexed();

  private:
    QJsonObject m_facts;
};

void TestVmEngine::initTestCase()
{
    QVERIFY2(VmTest::GuestStatus() == 0, qPrintable(VmTest::GuestOutput()));
    m_facts = VmTest::Facts();
    QCOMPARE(m_facts["prepared"].toString(), QString("ok"));
    QVERIFY2(m_facts["started"].toBool(), "no recordings appeared");
}

void TestVmEngine::asksForASizeTheDeviceOffers()
{
    QFile log(VmTest::ResultsFile("ioctl.log"));
    QVERIFY2(log.open(QIODevice::ReadOnly), "the program set no capture format");
    // "/dev/video0 YUYV 320x240 -> YUYV 320x180 ok"
    const QRegularExpression line(R"(^(/dev/video\d+) (\S{4}) (\d+x\d+) -> )");
    QSet<QString> nodes;
    for (const QByteArray& text : log.readAll().split('\n')) {
        if (text.isEmpty())
            continue;
        const auto match = line.match(QString::fromUtf8(text));
        QVERIFY2(match.hasMatch(), text.constData());
        const QString node = match.captured(1);
        QVERIFY2(node == kFirstNode || node == kSecondNode, text.constData());
        nodes.insert(node);
        const QJsonObject device = m_facts[node == kFirstNode ? "firstDevice" : "secondDevice"].toObject();
        const QJsonArray offered = device["offered"].toObject()[match.captured(2)].toArray();
        QVERIFY2(
            offered.contains(match.captured(3)),
            qPrintable(QString("asked %1; the device offers %2 for %3")
                           .arg(QString::fromUtf8(text),
                                QJsonDocument(offered).toJson(QJsonDocument::Compact), match.captured(2))));
    }
    QCOMPARE(nodes.size(), 2);
}

void TestVmEngine::keepsTheAspectRatio()
{
    // What the device delivered: the picture fills the width and keeps its
    // aspect ratio, centred between black bars (none for 4:3).
    const QRegularExpression format(R"(^\S{4} (\d+)x(\d+)$)");
    for (int camera = 1; camera <= 2; ++camera) {
        const QString device =
            m_facts[camera == 1 ? "firstDevice" : "secondDevice"].toObject()["format"].toString();
        const auto match = format.match(device);
        QVERIFY2(match.hasMatch(), qPrintable(device));
        const double aspect = match.captured(1).toDouble() / match.captured(2).toDouble();
        const int pictureRows = std::min(240, int(std::lround(320 / aspect)));
        const int top = (240 - pictureRows) / 2;

        const QStringList files = Videos(camera);
        QVERIFY(!files.isEmpty());
        const std::vector<DecodedFrame> frames = DecodeFrames(files[0].toStdString());
        QVERIFY(!frames.empty());
        const cv::Mat& image = frames[frames.size() / 2].image;
        int first = 0, last = 0;
        QVERIFY(VividPictureRows(image, first, last));
        qInfo("camera %d: device %s, picture rows %d-%d, expected %d-%d", camera, qPrintable(device), first,
              last, top, top + pictureRows - 1);
        QVERIFY2(std::abs(first - top) <= 3 && std::abs(last - (top + pictureRows - 1)) <= 3,
                 qPrintable(QString("%1: picture rows %2-%3 for a %4 device")
                                .arg(Name(files[0]))
                                .arg(first)
                                .arg(last)
                                .arg(device)));
        QCOMPARE(VividBarsMatched(image, 120), 8);
    }
}

void TestVmEngine::unplugResumesInANewFile()
{
    QCOMPARE(m_facts["disconnect"].toString(), QString("ok"));
    qInfo("after the disconnect: handle closed %.2f s, device back %.2f s, new file %.2f s",
          m_facts["handleClosedAfterSec"].toDouble(), m_facts["backAfterSec"].toDouble(),
          m_facts["resumedAfterSec"].toDouble());
    // The driver lets the device come back only once every handle on it is
    // closed (a reopen may follow the close too fast to be seen in /proc).
    QVERIFY2(m_facts["backAfterSec"].toDouble(-1) >= 0,
             "the device did not come back: the program kept its handle on it");
    QVERIFY2(m_facts["resumedAfterSec"].toDouble(-1) >= 0, "no new file after the device came back");

    const QStringList first = Videos(1);
    QVERIFY(first.size() >= 2);
    QString failure = CheckFinished(first[0]);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    for (const QString& file : first.mid(0, 2)) {
        failure = CheckVividRecording(file, 3.0, kMaxFrozenSec);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
    // The second camera recorded on, in one file, without a pause.
    const QStringList second = Videos(2);
    QCOMPARE(second.size(), 1);
    failure = CheckVividRecording(second[0], 30.0, kMaxFrozenSec);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestVmEngine::droppedBuffersAndAReducedRateKeepRecording()
{
    QCOMPARE(m_facts["dropped"].toString(), QString("ok"));
    QCOMPARE(m_facts["slowed"].toString(), QString("ok"));
    QCOMPARE(m_facts["newFilesDuringFaults"].toInt(-1), 0);
    // The file written through both (checked for pauses above) covers them.
    const QStringList first = Videos(1);
    QVERIFY(first.size() >= 2);
    const QString failure = CheckVividRecording(first[1], 15.0, kMaxFrozenSec);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestVmEngine::fatalStreamingErrorRecoversLikeAnUnplug()
{
    QCOMPARE(m_facts["fatal"].toString(), QString("ok"));
    QVERIFY2(m_facts["recoveredAfterSec"].toDouble(-1) >= 0, "no new file after the fatal error");
    const QStringList first = Videos(1);
    QCOMPARE(first.size(), 3);
    QString failure = CheckFinished(first[1]);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    failure = CheckVividRecording(first[2], 2.0, kMaxFrozenSec);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
}

void TestVmEngine::stopsWithEveryFileIndexed()
{
    QCOMPARE(m_facts["stopped"].toString(), QString("exit 0"));
    QStringList files = Videos(1) + Videos(2);
    for (const QString& file : files) {
        const QString failure = CheckFinished(file);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
    }
}

TORVANE_VM_TEST_MAIN(TestVmEngine, Scenario)
#include "TestVmEngine.moc"
