// What a recording file says about itself: the same facts from a finished
// file's index as from walking a cut one, a file followed while it is written,
// and a file whose end was lost taken for what it is.
#include "media/RecordingFacts.h"

#include "FileBytes.h"
#include "StampedCamera.h"
#include "StampedRecording.h"
#include "TempDir.h"
#include "media/RecordingRepair.h"
#include "recording/CAviWriter.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

namespace {

constexpr int64_t kSlots = 150; // 6 s, six key frames

int64_t FileSize(const std::string& path)
{
    return QFileInfo(QString::fromStdString(path)).size();
}

// Key frames as FFmpeg's own reader counts them: the facts must agree.
int64_t KeysByFfmpeg(const std::string& path)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int64_t keys = 0;
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(format, packet) >= 0) {
        if (packet->size > 0 && (packet->flags & AV_PKT_FLAG_KEY))
            ++keys;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return keys;
}

} // namespace

class TestRecordingFacts : public QObject
{
    Q_OBJECT

  private slots:
    void completeAndCutFiles_data();
    void completeAndCutFiles();
    void fileCutInTheMiddleOfAFrame();
    void growingFile();
    void mp4Files_data();
    void mp4Files();
    void notARecording_data();
    void notARecording();
};

void TestRecordingFacts::completeAndCutFiles_data()
{
    QTest::addColumn<int>("writtenAs");
    QTest::addColumn<int>("check");
    QTest::newRow("complete") << int(WrittenAs::Complete) << int(RecordingCheck::Complete);
    // Every frame on disk, no index: a killed recorder's file.
    QTest::newRow("crashed") << int(WrittenAs::Crashed) << int(RecordingCheck::Unfinished);
}

// Pictures, key frames and length are the same from either; only a finished
// file's headers give its length without reading its frames.
void TestRecordingFacts::completeAndCutFiles()
{
    QFETCH(int, writtenAs);
    QFETCH(int, check);
    TempDir dir;
    const std::string path = dir.file("[20240101120000]#1.avi");
    const std::vector<int64_t> written = SlotsWithHoles(kSlots);
    QVERIFY(WriteStampedAvi(path, written, WrittenAs(writtenAs)));

    RecordingFacts facts;
    QCOMPARE(int(ReadRecordingFacts(path, facts)), check);
    QCOMPARE(facts.frames, int64_t(written.size()));
    QCOMPARE(facts.keyFrames, KeysByFfmpeg(path));
    QVERIFY(facts.keyFrames >= kSlots / CAviWriter::kKeyFrameSlots); // at most a second apart
    QCOMPARE(facts.durationMs, kSlots * 40);
    QCOMPARE(facts.bytes, FileSize(path));

    // A file of an earlier version under a name of no known kind is an AVI.
    const std::string renamed = dir.file("copy of a recording");
    QVERIFY(QFile::copy(QString::fromStdString(path), QString::fromStdString(renamed)));
    RecordingFacts same;
    QCOMPARE(int(ReadRecordingFacts(renamed, same)), check);
    QCOMPARE(same.frames, facts.frames);
    QCOMPARE(same.durationMs, facts.durationMs);

    RecordingFacts headers;
    QCOMPARE(int(ReadRecordingFacts(path, headers, FactsDetail::Headers)), check);
    QCOMPARE(headers.durationMs, check == int(RecordingCheck::Complete) ? kSlots * 40 : -1);
    QCOMPARE(headers.frames, int64_t(-1));
    QCOMPARE(headers.bytes, FileSize(path));
}

// A cut in the middle of a frame (a crash while writing it), and a finished
// file whose index at the end was lost: neither has an end. The frames
// counted are the frames a repair keeps, no more.
void TestRecordingFacts::fileCutInTheMiddleOfAFrame()
{
    TempDir dir;
    const std::vector<int64_t> written = SlotsWithHoles(kSlots);
    for (WrittenAs how : {WrittenAs::Crashed, WrittenAs::Complete}) {
        const std::string path = dir.file(how == WrittenAs::Crashed ? "crashed.avi" : "complete.avi");
        QVERIFY(WriteStampedAvi(path, written, how));
        const int64_t cutAt = how == WrittenAs::Crashed ? FileSize(path) * 3 / 5 + 7 : FileSize(path) - 100;
        QVERIFY(QFile::resize(QString::fromStdString(path), cutAt));

        RecordingFacts facts;
        QCOMPARE(int(ReadRecordingFacts(path, facts)), int(RecordingCheck::Unfinished));
        QVERIFY(facts.frames > 30 && facts.frames <= int64_t(written.size()));
        QCOMPARE(facts.bytes, cutAt);

        RecordingFacts repaired;
        QCOMPARE(int(RepairRecording(path, repaired)), int(RepairResult::Repaired));
        QCOMPARE(repaired.frames, facts.frames);
        QCOMPARE(repaired.keyFrames, facts.keyFrames);
        // Empty slots after the last picture have no packet to carry them
        // into the copy: it ends with its last picture.
        QVERIFY(repaired.durationMs <= facts.durationMs);
        RecordingFacts after;
        QCOMPARE(int(ReadRecordingFacts(path, after)), int(RecordingCheck::Complete));
        QCOMPARE(after.frames, facts.frames);
        QCOMPARE(after.keyFrames, facts.keyFrames);
        QCOMPARE(after.durationMs, repaired.durationMs);
    }
}

// A file being written: what is on disk so far, more after each flush, and
// complete once closed.
void TestRecordingFacts::growingFile()
{
    TempDir dir;
    StampedCamera camera(dir.path(), 1, 1700000000000);
    QVERIFY(camera.RecordUntil(1700000000000 + 2000));
    camera.Flush();
    const std::string path = camera.Files().front().path;

    RecordingFacts facts;
    QCOMPARE(int(ReadRecordingFacts(path, facts)), int(RecordingCheck::Unfinished));
    QCOMPARE(facts.frames, int64_t(50));
    QCOMPARE(facts.durationMs, int64_t(2000));
    QCOMPARE(facts.keyFrames, int64_t(2)); // one a second

    QVERIFY(camera.RecordUntil(1700000000000 + 5000));
    camera.Flush();
    QCOMPARE(int(ReadRecordingFacts(path, facts)), int(RecordingCheck::Unfinished));
    QCOMPARE(facts.frames, int64_t(125));
    QCOMPARE(facts.keyFrames, int64_t(5));

    QVERIFY(camera.EndFile(WrittenAs::Complete));
    QCOMPARE(int(ReadRecordingFacts(path, facts)), int(RecordingCheck::Complete));
    QCOMPARE(facts.frames, int64_t(125));
    QCOMPARE(facts.durationMs, int64_t(5000));
    QCOMPARE(facts.bytes, FileSize(path));
}

void TestRecordingFacts::mp4Files_data()
{
    QTest::addColumn<int>("writtenAs");
    QTest::addColumn<int>("check");
    QTest::newRow("complete") << int(WrittenAs::Complete) << int(RecordingCheck::Complete);
    // What a killed recorder leaves: its last fragment unfinished, no trailer.
    QTest::newRow("crashed") << int(WrittenAs::Crashed) << int(RecordingCheck::Unfinished);
}

// An MP4's frames carry their own times: a camera that lost frames leaves no
// empty slots, and the length runs to the end of the last frame. Either
// detail walks the fragments.
void TestRecordingFacts::mp4Files()
{
    QFETCH(int, writtenAs);
    QFETCH(int, check);
    TempDir dir;
    constexpr int64_t kStart = 1700000000000;
    StampedCamera camera(dir.path(), 1, kStart);
    camera.SetContainer(Container::Mp4);
    camera.Skip(40, 70);
    QVERIFY(camera.RecordUntil(kStart + 6000));
    const int64_t endMs = camera.Files().front().endMs;
    QVERIFY(camera.EndFile(WrittenAs(writtenAs)));
    const std::string path = camera.Files().front().path;
    const int64_t written = int64_t(camera.Frames().size());

    for (FactsDetail detail : {FactsDetail::Full, FactsDetail::Headers}) {
        RecordingFacts facts;
        QCOMPARE(int(ReadRecordingFacts(path, facts, detail)), check);
        QCOMPARE(facts.bytes, FileSize(path));
        if (check == int(RecordingCheck::Complete)) {
            QCOMPARE(facts.frames, written);
            QCOMPARE(facts.keyFrames, KeysByFfmpeg(path));
            QCOMPARE(facts.durationMs, endMs - kStart);
        } else {
            // Up to a fragment (and the encoder's look-ahead) short.
            QVERIFY2(facts.frames < written && facts.frames >= written - 30,
                     qPrintable(QString("%1 of %2").arg(facts.frames).arg(written)));
            QVERIFY(facts.durationMs < endMs - kStart && facts.durationMs > endMs - kStart - 1500);
        }
        QVERIFY(facts.keyFrames >= 4);
    }
}

void TestRecordingFacts::notARecording_data()
{
    QTest::addColumn<QByteArray>("contents"); // "-" for none, "/" for a folder
    QTest::addColumn<int>("check");
    QTest::newRow("missing") << QByteArray("-") << int(RecordingCheck::Missing);
    QTest::newRow("folder") << QByteArray("/") << int(RecordingCheck::Unreadable);
    QTest::newRow("empty") << QByteArray() << int(RecordingCheck::Unreadable);
    QTest::newRow("text") << QByteArray("RIFF but not really an AVI file at all")
                          << int(RecordingCheck::Unreadable);
    QTest::newRow("mp4 text") << QByteArray("\0\0\0\x10"
                                            "ftypisom, and no more",
                                            25)
                              << int(RecordingCheck::Unreadable);
}

void TestRecordingFacts::notARecording()
{
    QFETCH(QByteArray, contents);
    QFETCH(int, check);
    TempDir dir;
    const std::string path =
        dir.file(QByteArray(QTest::currentDataTag()).startsWith("mp4") ? "[20240101120000]#1.mp4"
                                                                       : "[20240101120000]#1.avi");
    if (contents == "/")
        QVERIFY(QDir().mkpath(QString::fromStdString(path)));
    else if (contents != "-")
        QVERIFY(WriteFileBytes(path, contents));
    RecordingFacts facts;
    QCOMPARE(int(ReadRecordingFacts(path, facts)), check);
    QCOMPARE(facts.frames, int64_t(-1));
    QCOMPARE(facts.durationMs, int64_t(-1));
}

QTEST_GUILESS_MAIN(TestRecordingFacts)
#include "TestRecordingFacts.moc"
