// 原始 recording with one-minute segments from an RTSP camera: a file ends
// at the first key frame after its minute, the next one starts with that key
// frame, and together they hold every packet the camera sent once.
#include "NalUnits.h"
#include "NativeRecordingCheck.h"
#include "NetworkCameraStream.h"
#include "ProgramFolder.h"
#include "RtspTestServer.h"
#include "TempDir.h"
#include "app/IniFile.h"

#include <QDateTime>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

#include <csignal>

class TestE2eNativeSegments : public QObject
{
    Q_OBJECT

  private slots:
    void segmentsCutAtKeyFramesLoseNoFrame();
};

void TestE2eNativeSegments::segmentsCutAtKeyFramesLoseNoFrame()
{
    TempDir dir;
    NetworkCameraStream stream;
    stream.frames = 100 * NetworkCameraStream::kFps;
    const std::string file = dir.file("camera.mkv");
    std::string why;
    QVERIFY2(stream.Write(file, &why), why.c_str());
    const CodedVideo source = ReadCodedVideo(file);
    RtspTestServer rtsp({{"/main", file}});
    QVERIFY2(rtsp.Start(), qPrintable(rtsp.Errors()));

    ProgramFolder program;
    IniSetInt(program.File("config.ini"), "main", "segment", 1);
    IniSetInt(program.File("config.ini"), "camera1", "quality", 2);
    QProcess torvane;
    program.Start(torvane, rtsp.Url("/main"));
    QVERIFY(torvane.waitForStarted());
    QVERIFY2(WaitForFiles(program.RecordFolder(), "*.mp4", 1, 20000), "no recording appeared");
    QVERIFY2(WaitForFiles(program.RecordFolder(), "*.mp4", 2, 75000), "no second segment");
    QTest::qWait(5000);
    QCOMPARE(::kill(pid_t(torvane.processId()), SIGTERM), 0);
    QVERIFY(torvane.waitForFinished(15000));
    QCOMPARE(torvane.exitCode(), 0);

    const QStringList videos = FilesIn(program.RecordFolder(), "*.mp4");
    QCOMPARE(videos.size(), 2);
    NativeRecording first, second;
    QVERIFY2(CheckNativeRecording(videos[0].toStdString(), source, FileEnd::Finished, &first, &why),
             why.c_str());
    QVERIFY2(CheckNativeRecording(videos[1].toStdString(), source, FileEnd::Finished, &second, &why),
             why.c_str());

    // Cut at the first key frame (one a second) at or after the minute, as
    // the files' names tell when each was begun.
    const auto begun = [&videos](int i) {
        return QDateTime::fromString(QFileInfo(videos[i]).fileName().mid(1, 14), "yyyyMMddHHmmss");
    };
    const qint64 apartSec = begun(0).secsTo(begun(1));
    const double firstSec = double(first.frames.size()) / NetworkCameraStream::kFps;
    qInfo("first segment: begun %lld s before the second, plays %.2f s, frames %lld to %lld; second from "
          "frame %lld",
          static_cast<long long>(apartSec), firstSec, static_cast<long long>(first.frames.front().number),
          static_cast<long long>(first.frames.back().number),
          static_cast<long long>(second.frames.front().number));
    QVERIFY2(apartSec >= 60 && apartSec <= 62, qPrintable(QString::number(apartSec)));
    // Its frames start when the camera's stream did, in the second the file is
    // named for, and it ends at the first key frame of its second minute.
    QVERIFY2(firstSec >= 57.0 && firstSec <= 61.0, qPrintable(QString::number(firstSec)));
    // Across the cut: the stamps on both sides follow one another, and the
    // two files' packets are one run of the camera's.
    QCOMPARE(second.frames.front().number, first.frames.back().number + 1);
    CodedVideo both = first.coded;
    both.packets.insert(both.packets.end(), second.coded.packets.begin(), second.coded.packets.end());
    size_t start = 0;
    QVERIFY2(SamePackets(source, both, &start, &why), why.c_str());
    QCOMPARE(start, first.firstSourcePacket);
}

QTEST_GUILESS_MAIN(TestE2eNativeSegments)
#include "TestE2eNativeSegments.moc"
