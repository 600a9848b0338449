/*
 * Tests PacketMp4Writer with packets from generated streams. Each test makes a source with
 * MakeStampedStream, loads its packets with StreamPackets, and feeds them through WritePacket with
 * capture times 40 ms apart. It then closes the writer and reads the MP4 back with
 * ReadStoredPackets, ProbeVideo and the decode checks. Open must come before any packet, and Close
 * before the counters and the file are compared. The tests pin down which WriteResult (Written,
 * Dropped or Failed) each situation gives.
 */
#include "recording/PacketMp4Writer.h"

#include "StampedStream.h"
#include "StreamPackets.h"
#include "TempDir.h"
#include "VideoProbe.h"

#include <QFile>
#include <QTest>

#include <sys/resource.h>

#include <csignal>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

using namespace std::chrono;
using Clock = RecordingWriter::Clock;

namespace {

// Converts a timestamp to seconds so that the source and the MP4 can be compared although their
// time bases differ. For example, 3000 ticks at 1/90000 give about 0.0333 s.
double Seconds(int64_t ticks, AVRational timeBase)
{
    return double(ticks) * timeBase.num / timeBase.den;
}

} // namespace

class TestPacketMp4Writer : public QObject
{
    Q_OBJECT

  private slots:
    void storesEveryPacketFromTheFirstKeyFrame_data();
    void storesEveryPacketFromTheFirstKeyFrame();
    void refusesPacketsOfAnotherFormat();
    void fileCutWithoutItsEndPlaysToItsLastFragment();
    void writeErrorKeepsWhatIsOnDisk();
    void folderThatCannotBeWritten();
};

// Packets go in byte for byte (every NAL unit, parameter sets and SEI too)
// from the first key frame on (those before it
// could not be decoded), with their own timestamps moved to start at 0.
void TestPacketMp4Writer::storesEveryPacketFromTheFirstKeyFrame_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QString>("encoder");
    QTest::addColumn<int>("firstFed");    // packets before it are not handed over
    QTest::addColumn<int>("firstStored"); // the first key frame from there
    // Fed from packet 0, which is already a key frame, so nothing is dropped and all 100 are
    // stored.
    QTest::newRow("H.264 with lengths, from its start") << "in.mkv"
                                                        << "libx264" << 0 << 0;
    // Fed from packet 7, and the row expects packet 25 to be the first key frame after it: packets
    // 7 to 24 come back Dropped, and 75 are stored.
    QTest::newRow("H.264 Annex B, in the middle of a GOP") << "in.h264"
                                                           << "libx264" << 7 << 25;
    // Fed from packet 30 and stored from 50: 20 are Dropped and 50 are stored.
    QTest::newRow("H.265, in the middle of a GOP") << "in.mkv"
                                                   << "libx265" << 30 << 50;
}

void TestPacketMp4Writer::storesEveryPacketFromTheFirstKeyFrame()
{
    QFETCH(QString, source);
    QFETCH(QString, encoder);
    QFETCH(int, firstFed);
    QFETCH(int, firstStored);
    TempDir dir;
    StampedStreamSpec spec;
    spec.frames = 100;
    spec.encoder = encoder.toStdString();
    const std::string input = dir.file(source.toStdString());
    QVERIFY(MakeStampedStream(input, spec));
    StreamPackets stream;
    QVERIFY(stream.Load(input));
    // Each frame must load as exactly one packet, or the index arithmetic below would not line up
    // with the source.
    QCOMPARE(int(stream.packets.size()), spec.frames);

    const std::string path = dir.file("out.mp4");
    PacketMp4Writer writer;
    QVERIFY(writer.Open(path));
    // With a wall start of 1000000 ms and 40 ms per stored frame, the Annex B row expects
    // EndWallMs near 1000000 + 40 * 75 = 1003000.
    writer.SetStartWallMs(1000000);
    const Clock::time_point start = Clock::now();
    // Capture times follow the source index, so the packets fed keep a 40 ms spacing even when the
    // first ones are skipped.
    for (int i = firstFed; i < spec.frames; ++i) {
        const RecordingWriter::WriteResult result =
            writer.WritePacket(*stream.packets[size_t(i)], stream.format, start + milliseconds(40 * i));
        QCOMPARE(result, i < firstStored ? RecordingWriter::WriteResult::Dropped
                                         : RecordingWriter::WriteResult::Written);
    }
    QVERIFY(writer.Close());
    const int stored = spec.frames - firstStored;
    QCOMPARE(writer.FramesWritten(), int64_t(stored));
    // After Close, BytesWritten must equal the finished file's size on disk.
    QCOMPARE(writer.BytesWritten(), int64_t(QFile(QString::fromStdString(path)).size()));
    QVERIFY2(std::abs(writer.EndWallMs() - (1000000 + 40 * stored)) <= 1,
             qPrintable(QString::number(writer.EndWallMs())));

    std::string handler;
    // The handler name read back marks the file as one this writer made.
    const std::vector<StoredPacket> file = ReadStoredPackets(path, &handler);
    QCOMPARE(handler, std::string(PacketMp4Writer::kHandlerName));
    const std::vector<StoredPacket> original = ReadStoredPackets(input);
    QCOMPARE(int(file.size()), stored);
    // Expected output times are the source times less the first stored packet's dts, so the file
    // starts at 0.
    const StoredPacket& first = original[size_t(firstStored)];
    for (int i = 0; i < stored; ++i) {
        const StoredPacket& in = original[size_t(firstStored + i)];
        const StoredPacket& out = file[size_t(i)];
        QVERIFY2(out.nals == in.nals, qPrintable(QString("packet %1").arg(i)));
        QCOMPARE(out.key, in.key);
        // INT64_MIN marks a missing timestamp; such packets are left out of the timing check.
        if (in.pts != INT64_MIN && first.dts != INT64_MIN) {
            // Both pts and dts must be within 1 ms of the shifted source, so the gap between them
            // (frame reordering) is kept.
            QVERIFY(std::abs(Seconds(out.pts, out.timeBase) - Seconds(in.pts - first.dts, in.timeBase)) <
                    0.001);
            QVERIFY(std::abs(Seconds(out.dts, out.timeBase) - Seconds(in.dts - first.dts, in.timeBase)) <
                    0.001);
        }
    }
    const VideoInfo info = ProbeVideo(path);
    QVERIFY(info.ok);
    QCOMPARE(info.width, spec.width);
    // At 25 fps, 75 stored packets should probe as about 3 s, within 50 ms.
    QVERIFY2(std::abs(info.durationSec - stored / 25.0) < 0.05,
             qPrintable(QString::number(info.durationSec)));
    std::string errors;
    QVERIFY2(DecodesCleanly(path, &errors), errors.c_str());
}

// A file holds one stream: a packet of another size or codec set-up is left
// for the next file.
void TestPacketMp4Writer::refusesPacketsOfAnotherFormat()
{
    TempDir dir;
    StampedStreamSpec spec;
    spec.frames = 30;
    QVERIFY(MakeStampedStream(dir.file("in.mkv"), spec));
    StreamPackets stream;
    QVERIFY(stream.Load(dir.file("in.mkv")));
    PacketMp4Writer writer;
    QVERIFY(writer.Open(dir.file("out.mp4")));
    const Clock::time_point start = Clock::now();
    // The first accepted packet fixes the format the file holds.
    QCOMPARE(writer.WritePacket(*stream.packets[0], stream.format, start),
             RecordingWriter::WriteResult::Written);
    PacketFormat larger = stream.format;
    larger.width *= 2;
    PacketFormat newSetup = stream.format;
    newSetup.extradata.push_back(0);
    PacketFormat otherCodec = stream.format;
    otherCodec.codecId = AV_CODEC_ID_HEVC;
    // Three formats, differing in width, in one byte of extradata, or in codec, must each be
    // refused.
    for (const PacketFormat* other : {&larger, &newSetup, &otherCodec})
        QCOMPARE(writer.WritePacket(*stream.packets[1], *other, start + milliseconds(40)),
                 RecordingWriter::WriteResult::Dropped);
    // The same packet in the file's own format is still accepted afterwards, so refusing a packet
    // does not end the file.
    QCOMPARE(writer.WritePacket(*stream.packets[1], stream.format, start + milliseconds(40)),
             RecordingWriter::WriteResult::Written);
    QVERIFY(writer.Close());
    QCOMPARE(writer.FramesWritten(), int64_t(2));
}

// A file copied while it is written (what a crash leaves) plays up to its
// last finished fragment: at most a second of it is missing.
void TestPacketMp4Writer::fileCutWithoutItsEndPlaysToItsLastFragment()
{
    TempDir dir;
    StampedStreamSpec spec;
    spec.frames = 110;
    spec.gop = 50; // fragments end every second all the same
    QVERIFY(MakeStampedStream(dir.file("in.mkv"), spec));
    StreamPackets stream;
    QVERIFY(stream.Load(dir.file("in.mkv")));
    const std::string path = dir.file("out.mp4");
    PacketMp4Writer writer;
    QVERIFY(writer.Open(path));
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < spec.frames; ++i)
        QCOMPARE(writer.WritePacket(*stream.packets[size_t(i)], stream.format, start + milliseconds(40 * i)),
                 RecordingWriter::WriteResult::Written);
    const std::string cut = dir.file("cut.mp4");
    // Copying before Close gives the file as a crash would leave it, without whatever Close
    // writes.
    QVERIFY(QFile::copy(QString::fromStdString(path), QString::fromStdString(cut)));
    QVERIFY(writer.Close());

    const std::vector<StoredPacket> original = ReadStoredPackets(dir.file("in.mkv"));
    const std::vector<StoredPacket> kept = ReadStoredPackets(cut);
    // At least 110 - 25 - 1 = 84 packets must survive, and fewer than all 110, since the last
    // fragment was not finished when copied.
    QVERIFY2(kept.size() >= size_t(spec.frames - 25 - 1) && kept.size() < size_t(spec.frames),
             qPrintable(QString::number(kept.size())));
    for (size_t i = 0; i < kept.size(); ++i)
        QVERIFY(PictureNals(kept[i]) == PictureNals(original[i]));
    std::string errors;
    QVERIFY2(DecodesCleanly(cut, &errors), errors.c_str());
}

// A write error (the file-size limit, as a full disk would be) ends the file:
// Failed from then on, and what reached the disk still plays.
void TestPacketMp4Writer::writeErrorKeepsWhatIsOnDisk()
{
    TempDir dir;
    StampedStreamSpec spec;
    spec.frames = 50;
    QVERIFY(MakeStampedStream(dir.file("in.mkv"), spec));
    StreamPackets stream;
    QVERIFY(stream.Load(dir.file("in.mkv")));
    const std::string path = dir.file("full.mp4");
    PacketMp4Writer writer;
    QVERIFY(writer.Open(path));
    // The old limit and signal disposition are saved here so that both can be put back after the
    // loop.
    struct rlimit saved;
    getrlimit(RLIMIT_FSIZE, &saved);
    // With SIGXFSZ ignored, going past the limit makes the write return an error instead of ending
    // the process.
    auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limited = saved;
    // The 1 MiB limit applies to files this process writes from now on, including the already open
    // output.
    limited.rlim_cur = 1024 * 1024;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);

    // The stream played again and again, as a file source loops it.
    const Clock::time_point start = Clock::now();
    RecordingWriter::WriteResult result = RecordingWriter::WriteResult::Written;
    int number = 0;
    // Loops the 50 source packets for up to 20000 writes and stops after the first Failed; number
    // then is one past the write that failed.
    for (; number < 20000 && result != RecordingWriter::WriteResult::Failed; ++number)
        result = writer.WritePacket(*stream.packets[size_t(number % spec.frames)], stream.format,
                                    start + milliseconds(40 * number));
    // The limit and handler are restored before any check, so a failing check cannot leave the
    // process limited.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldHandler);

    QCOMPARE(result, RecordingWriter::WriteResult::Failed);
    QVERIFY(writer.HasFailed());
    QVERIFY(!writer.IsOpen());
    QVERIFY(!writer.LastError().empty());
    // Once failed, the writer refuses even a packet in the file's own format.
    QCOMPARE(writer.WritePacket(*stream.packets[0], stream.format, start + milliseconds(40 * number)),
             RecordingWriter::WriteResult::Failed);
    // The fragment being written when the limit struck is cut short; every
    // packet before it is there as it went in.
    const std::vector<StoredPacket> original = ReadStoredPackets(dir.file("in.mkv"));
    const std::vector<StoredPacket> kept = ReadStoredPackets(path);
    // More than 100 packets, over two loops of the source, must have reached the disk.
    QVERIFY2(kept.size() > 100, qPrintable(QString::number(kept.size())));
    // The last kept packet may be the one cut short, so it is left out. The index modulo 50 maps
    // each packet to its place in the looped source.
    for (size_t i = 0; i + 1 < kept.size(); ++i)
        QVERIFY2(PictureNals(kept[i]) == PictureNals(original[i % original.size()]),
                 qPrintable(QString::number(i)));
    // Every stored packet but possibly the last must decode.
    QVERIFY(DecodeFrames(path).size() >= kept.size() - 1);
}

void TestPacketMp4Writer::folderThatCannotBeWritten()
{
    PacketMp4Writer writer;
    // A path in a folder that does not exist makes Open fail with Failure::Other and leaves the
    // writer closed.
    QVERIFY(!writer.Open("/nonexistent-folder/x.mp4"));
    QCOMPARE(writer.LastFailure(), RecordingWriter::Failure::Other);
    QVERIFY(!writer.IsOpen());
}

QTEST_GUILESS_MAIN(TestPacketMp4Writer)
#include "TestPacketMp4Writer.moc"
