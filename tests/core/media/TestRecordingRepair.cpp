#include "media/RecordingRepair.h"

#include "FileBytes.h"
#include "FrameStampDecoder.h"
#include "StampedRecording.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "app/ProgramPaths.h"
#include "capture/FrameStamp.h"
#include "recording/CAviWriter.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTest>

#include <opencv2/core.hpp>

#include <csignal>
#include <cstring>
#include <thread>

namespace {

constexpr int64_t kSlots = 250; // 10 s

// Child mode: records stamped pictures with the recorder's writer, hands them
// to the OS and waits to be killed.
int WriteUntilKilled(const char* path)
{
    CAviWriter writer;
    if (!writer.Open(path))
        return 1;
    const auto start = CAviWriter::Clock::now();
    cv::Mat frame(CAviWriter::kHeight, CAviWriter::kWidth, CV_8UC3);
    for (int64_t slot : SlotsWithHoles(kSlots)) {
        cv::randu(frame, cv::Scalar::all(60), cv::Scalar::all(120));
        FrameStamp::Draw(frame, slot, 1000 * slot);
        writer.WriteFrame(frame, start + std::chrono::milliseconds(40 * slot));
    }
    writer.Flush();
    std::printf("ready\n");
    std::fflush(stdout);
    for (;;)
        std::this_thread::sleep_for(std::chrono::seconds(1));
}

int64_t StampOf(const cv::Mat& frame)
{
    int64_t number = -1, timeMs = 0;
    return DecodeFrameStamp(frame, number, timeMs) ? number : -1;
}

} // namespace

class TestRecordingRepair : public QObject
{
    Q_OBJECT

  private slots:
    void killedRecordingIsRepaired();
    void chunkCutInTheMiddleIsLeftOut();
    void completeFileNeedsNoRepair();
    void unrepairableFileIsLeftAsItWas_data();
    void unrepairableFileIsLeftAsItWas();
};

// A recorder killed by SIGKILL: no index, no duration, no seeking. After the
// repair the file plays for as long as it was recorded, and a seek lands on
// the picture recorded for that moment, across the empty chunks.
void TestRecordingRepair::killedRecordingIsRepaired()
{
    TempDir dir;
    const std::string path = dir.file("[20240101120000]#1.avi");
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {"--write-until-killed", QString::fromStdString(path)});
    QVERIFY(child.waitForStarted());
    QElapsedTimer waited;
    waited.start();
    while (!child.readAllStandardOutput().contains("ready") && waited.elapsed() < 60000)
        child.waitForReadyRead(500);
    ::kill(static_cast<pid_t>(child.processId()), SIGKILL);
    QVERIFY(child.waitForFinished(10000));
    QCOMPARE(child.exitStatus(), QProcess::CrashExit);

    RecordingFacts facts;
    QCOMPARE(int(ReadRecordingFacts(path, facts)), int(RecordingCheck::Unfinished));
    QCOMPARE(ProbeVideo(path).durationSec, -1.0); // what players see: no duration

    const std::vector<int64_t> written = SlotsWithHoles(kSlots);
    QCOMPARE(int(RepairRecording(path, facts)), int(RepairResult::Repaired));
    QCOMPARE(facts.frames, int64_t(written.size()));
    QCOMPARE(facts.durationMs, kSlots * 40);
    QCOMPARE(facts.bytes, QFileInfo(QString::fromStdString(path)).size());
    QVERIFY(!PathExists(path + ".repairing"));

    const VideoInfo info = ProbeVideo(path);
    QCOMPARE(FormatSummary(info), std::string("mpeg4 XVID 320x240 25/1"));
    QCOMPARE(info.durationSec, kSlots * 0.04);
    QVERIFY(DecodesCleanly(path));
    RecordingFacts indexed;
    QCOMPARE(int(ReadRecordingFacts(path, indexed)), int(RecordingCheck::Complete));
    QCOMPARE(indexed.frames, facts.frames);
    QCOMPARE(indexed.durationMs, facts.durationMs);
    // The copy's key frames are those the recorder made: its index says so.
    QVERIFY(facts.keyFrames >= 2);
    QCOMPARE(indexed.keyFrames, facts.keyFrames);

    // The middle of the file, inside its one-second hole and after it, and a
    // point early on: each seek finds the picture recorded for that moment.
    for (double t : {kSlots * 0.04 / 2, kSlots * 0.04 / 2 + 0.5, kSlots * 0.04 / 2 + 1.2, 2.2}) {
        const cv::Mat shown = DecodeFrameAt(path, t);
        QVERIFY2(!shown.empty(), qPrintable(QString("no picture at %1 s").arg(t)));
        QCOMPARE(StampOf(shown), FirstSlotFrom(written, t));
    }
}

// The process died in the middle of writing a chunk: that picture is damaged
// and left out; everything before it is kept.
void TestRecordingRepair::chunkCutInTheMiddleIsLeftOut()
{
    TempDir dir;
    const std::string path = dir.file("cut.avi");
    const std::vector<int64_t> written = SlotsWithHoles(100);
    QVERIFY(WriteStampedAvi(path, written, WrittenAs::Crashed));
    QVERIFY(QFile::resize(QString::fromStdString(path),
                          QFileInfo(QString::fromStdString(path)).size() * 3 / 5 + 7));

    RecordingFacts facts;
    QCOMPARE(int(RepairRecording(path, facts)), int(RepairResult::Repaired));
    std::string errors;
    QVERIFY2(DecodesCleanly(path, &errors), errors.c_str());
    const auto frames = DecodeFrames(path);
    QCOMPARE(int64_t(frames.size()), facts.frames);
    QVERIFY(facts.frames > 30 && facts.frames < int64_t(written.size()));
    for (size_t i = 0; i < frames.size(); ++i)
        QCOMPARE(StampOf(frames[i].image), written[i]);
    QCOMPARE(facts.durationMs, (written[frames.size() - 1] + 1) * 40);
}

void TestRecordingRepair::completeFileNeedsNoRepair()
{
    TempDir dir;
    const std::string path = dir.file("complete.avi");
    const std::vector<int64_t> written = SlotsWithHoles(60);
    QVERIFY(WriteStampedAvi(path, written, WrittenAs::Complete));
    RecordingFacts facts;
    QCOMPARE(int(ReadRecordingFacts(path, facts)), int(RecordingCheck::Complete));
    QCOMPARE(facts.frames, int64_t(written.size()));
    QCOMPARE(facts.durationMs, 60 * 40);
    QCOMPARE(int(ReadRecordingFacts(dir.file("missing.avi"), facts)), int(RecordingCheck::Missing));
}

void TestRecordingRepair::unrepairableFileIsLeftAsItWas_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<int>("check");
    QByteArray garbage(64 * 1024, '\0');
    for (int i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919 + 13) % 251);
    QTest::newRow("garbage") << garbage << int(RecordingCheck::Unreadable);
    QTest::newRow("empty") << QByteArray() << int(RecordingCheck::Unreadable);
    QTest::newRow("jpeg") << QByteArray("\xFF\xD8\xFF\xE0\0\x10JFIF\0", 11) + garbage
                          << int(RecordingCheck::Unreadable);
    QTest::newRow("header only") << QByteArray() << int(RecordingCheck::Unfinished); // filled in below
}

void TestRecordingRepair::unrepairableFileIsLeftAsItWas()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, check);
    TempDir dir;
    const std::string path = dir.file("bad.avi");
    if (QByteArray(QTest::currentDataTag()) == "header only") {
        // Killed before its first picture reached the disk.
        CAviWriter writer;
        QVERIFY(writer.Open(dir.file("live.avi")));
        writer.Flush();
        contents = ReadFileBytes(dir.file("live.avi"));
        QVERIFY(!contents.isEmpty());
    }
    QVERIFY(WriteFileBytes(path, contents));
    RecordingFacts facts;
    QCOMPARE(int(ReadRecordingFacts(path, facts)), check);
    QCOMPARE(int(RepairRecording(path, facts)), int(RepairResult::Unrepairable));
    QCOMPARE(ReadFileBytes(path), contents);
    QVERIFY(!PathExists(path + ".repairing"));
}

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--write-until-killed") == 0)
        return WriteUntilKilled(argv[2]);
    QCoreApplication app(argc, argv);
    TestRecordingRepair test;
    return QTest::qExec(&test, argc, argv);
}

#include "TestRecordingRepair.moc"
