// The capture path on a real kernel driver: in the test VM (tests/vm/vm-run)
// the vivid driver offers two webcam-like capture nodes. The scenario lists
// them, grabs from them and records them with the real program through the
// real V4L2 ioctls; the checks look at what it saw and made.
#include "capture/CCameraDS.h"
#include "recording/CAviWriter.h"
#include "recording/FrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
}
#include "capture/DeviceList.h"
#include "capture/V4l2Enumerator.h"

#include "RecordingChecks.h"
#include "VividPicture.h"
#include "VividRun.h"
#include "VmTest.h"
#include "app/IniFile.h"

#include <QElapsedTimer>

#include <algorithm>
#include <QJsonArray>
#include <QTest>

#include <linux/videodev2.h>
#include <opencv2/imgcodecs.hpp>

namespace {

QJsonArray DeviceNames()
{
    QJsonArray names;
    for (int i = 0; i < CCameraDS::DeviceCount(); ++i) {
        char name[64] = "";
        CCameraDS::DeviceName(i, name, sizeof name);
        names.append(QString::fromUtf8(name));
    }
    return names;
}

void Scenario(VmFacts& facts)
{
    // The ctest helper hides the machine's cameras; here they are the subject.
    qunsetenv("TORVANE_NO_V4L2");
    qunsetenv("TORVANE_SOURCES");
    std::string error;
    facts.Set("prepared", VividRun::PrepareDevices(&error) ? "ok" : QString::fromStdString(error));

    QJsonArray nodes;
    for (const V4l2Node& node : EnumerateV4l2Nodes(CurrentV4l2Io()))
        nodes.append(
            QJsonObject{{"path", QString::fromStdString(node.path)},
                        {"name", QString::fromStdString(node.name)},
                        {"yuyv", V4l2OffersFormat(CurrentV4l2Io(), node.path, V4L2_PIX_FMT_YUYV)},
                        {"mjpeg", V4l2OffersFormat(CurrentV4l2Io(), node.path, V4L2_PIX_FMT_MJPEG)}});
    facts.Set("nodes", nodes);
    facts.Set("deviceNames", DeviceNames());
    qputenv("TORVANE_SOURCES", "pattern");
    QJsonArray kinds;
    for (const DeviceEntry& device : ListDevices())
        kinds.append(device.isV4l2 ? "v4l2" : "source");
    facts.Set("withASource", kinds);
    qunsetenv("TORVANE_SOURCES");
    qputenv("TORVANE_NO_V4L2", "1");
    facts.Set("countWithV4l2Hidden", CCameraDS::DeviceCount());
    qunsetenv("TORVANE_NO_V4L2");

    // Both devices open at once, one frame each, as the recording sees it.
    const std::vector<DeviceEntry> devices = ListDevices();
    CCameraDS cameras[2];
    for (int i = 0; i < 2 && size_t(i) < devices.size(); ++i) {
        OpenRequest request;
        request.deadline = CaptureSource::Clock::now() + std::chrono::seconds(20);
        if (!cameras[i].Open(devices[size_t(i)], request))
            continue;
        const Picture* picture = nullptr;
        for (int attempt = 0; attempt < 5 && !picture; ++attempt) // the first frames are slow to come
            if (cameras[i].Grab(CaptureSource::Clock::now() + std::chrono::seconds(5)) ==
                CaptureSource::GrabResult::Frame)
                picture = cameras[i].Retrieve();
        AVFrame* frame = av_frame_alloc();
        FrameConverter converter;
        PictureScaler scaler;
        cv::Mat bgr;
        if (picture && PrepareWritableFrame(frame, CAviWriter::kWidth, CAviWriter::kHeight) &&
            converter.Convert(*picture, frame) && scaler.ToBgr(frame, bgr))
            cv::imwrite(VmTest::ResultsFile(QString("grab%1.png").arg(i)).toStdString(), bgr);
        av_frame_free(&frame);
    }
    for (CCameraDS& camera : cameras)
        camera.Close();

    VividRun run("recording");
    QElapsedTimer clock;
    clock.start();
    run.Start();
    // Start-up and the first frame take 10 s or more on the emulated CPU.
    const bool started = run.WaitForVideos(1, 1, 120000) && run.WaitForVideos(2, 1, 30000);
    facts.Set("recordingStarted", started);
    facts.Set("filesAfterSec", clock.elapsed() / 1000.0);
    if (started)
        QTest::qWait(8000);
    QString why;
    facts.Set("stopped", run.Stop(&why) ? "exit 0" : why);
}

} // namespace

class TestVmCapture : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void listsTheVividNodesInNodeOrder();
    void grabsTheColourBars();
    void recordsBothDevicesUntilSigterm();

  private:
    QJsonObject m_facts;
};

void TestVmCapture::initTestCase()
{
    QVERIFY2(VmTest::GuestStatus() == 0, qPrintable(VmTest::GuestOutput()));
    m_facts = VmTest::Facts();
    QCOMPARE(m_facts["prepared"].toString(), QString("ok"));
}

void TestVmCapture::listsTheVividNodesInNodeOrder()
{
    const QJsonArray nodes = m_facts["nodes"].toArray();
    QCOMPARE(nodes.size(), 2);
    for (int i = 0; i < 2; ++i) {
        const QJsonObject node = nodes[i].toObject();
        QCOMPARE(node["path"].toString(), QString("/dev/video%1").arg(i));
        QCOMPARE(node["name"].toString(), QString("vivid"));
        QCOMPARE(node["yuyv"].toBool(), true);
        QCOMPARE(node["mjpeg"].toBool(), false);
    }
    QCOMPARE(m_facts["deviceNames"].toArray(), (QJsonArray{"vivid", "vivid"}));
    // The extra sources follow the capture nodes.
    QCOMPARE(m_facts["withASource"].toArray(), (QJsonArray{"v4l2", "v4l2", "source"}));
    // The switch the hermetic tests rely on really hides the nodes.
    QCOMPARE(m_facts["countWithV4l2Hidden"].toInt(-1), 0);
}

void TestVmCapture::grabsTheColourBars()
{
    for (int i = 0; i < 2; ++i) {
        const cv::Mat frame = cv::imread(VmTest::ResultsFile(QString("grab%1.png").arg(i)).toStdString());
        QVERIFY2(!frame.empty(), qPrintable(QString("no frame from device %1").arg(i)));
        QCOMPARE(frame.cols, 320);
        QCOMPARE(frame.rows, 240);
        QCOMPARE(VividBarsMatched(frame, 150), 8);
    }
}

void TestVmCapture::recordsBothDevicesUntilSigterm()
{
    QVERIFY2(m_facts["recordingStarted"].toBool(), "no recordings appeared");
    QCOMPARE(m_facts["stopped"].toString(), QString("exit 0"));

    const QString program = VmTest::ResultsFile("recording/");
    const std::string recordFolder = (program + "监控录像/").toStdString();
    std::vector<std::string> videos;
    for (int camera = 1; camera <= 2; ++camera) {
        const QStringList files = FilesIn(recordFolder, QString("*#%1.avi").arg(camera));
        QCOMPARE(files.size(), 1);
        // The program gets a few frames a second on the emulated CPU.
        const QString failure = CheckVividRecording(files[0], 4.0, 3.0);
        QVERIFY2(failure.isEmpty(), qPrintable(failure));
        videos.push_back(files[0].toStdString());
    }
    // The cameras start side by side: their rows come in either order, and a
    // file's name carries the second it opened, which may differ by camera.
    std::vector<std::string> rows = IndexRows((program + "video.db").toStdString());
    std::sort(rows.begin(), rows.end());
    std::sort(videos.begin(), videos.end());
    QCOMPARE(rows, videos);
    QCOMPARE(IniGetString((program + "config.ini").toStdString(), "main", "savepath"), recordFolder);
}

TORVANE_VM_TEST_MAIN(TestVmCapture, Scenario)
#include "TestVmCapture.moc"
