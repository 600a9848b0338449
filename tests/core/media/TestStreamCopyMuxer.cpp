// A new file written by stream copy: the frames go in as they were recorded
// and come out at the times they were given, and a file not finished is not
// left behind.
#include "media/StreamCopyMuxer.h"

#include "FrameStampDecoder.h"
#include "StampedRecording.h"
#include "TempDir.h"
#include "VideoProbe.h"
#include "app/ProgramPaths.h"
#include "media/AviIndex.h"
#include "media/FfmpegError.h"

#include <QTest>

extern "C" {
#include <libavformat/avformat.h>
}

class TestStreamCopyMuxer : public QObject
{
    Q_OBJECT

  private slots:
    void framesKeepTheirSlots();
    void packetsCopiedFromAFile();
    void unfinishedFileIsRemoved();
    void fileThatCannotBeCreated();
};

// Every other GOP of a recording copied frame by frame, the slots between
// left empty: each frame lands on its slot, its bytes and key flag unchanged,
// and the copy plays without a decoding error.
void TestStreamCopyMuxer::framesKeepTheirSlots()
{
    TempDir dir;
    const std::string source = dir.file("source.avi");
    QVERIFY(WriteStampedAvi(source, SlotsWithHoles(200), WrittenAs::Complete));
    AviIndex in;
    QCOMPARE(int(in.Open(source)), int(AviIndex::OpenResult::Opened));

    const std::string copy = dir.file("copy.avi");
    StreamCopyMuxer out;
    QCOMPARE(out.Create(copy, "avi"), 0);
    const int stream = out.AddVideo(in.VideoFormat());
    QCOMPARE(stream, 0);
    QCOMPARE(out.Begin(), 0);
    std::vector<int64_t> copied;
    std::vector<uint8_t> data;
    bool keep = false;
    for (int64_t slot = 0; slot < in.SlotCount(); ++slot) {
        const AviIndex::Chunk& chunk = in.Chunks()[size_t(slot)];
        keep = chunk.key ? !keep : keep; // a GOP copied, the next one not
        if (!keep || chunk.size == 0)
            continue;
        QVERIFY(in.ReadChunk(slot, data));
        QCOMPARE(out.WriteFrame(stream, data, slot, chunk.key), 0);
        copied.push_back(slot);
    }
    QCOMPARE(out.Finish(), 0);
    QVERIFY(copied.size() > 50);

    AviIndex result;
    QCOMPARE(int(result.Open(copy)), int(AviIndex::OpenResult::Opened));
    QVERIFY(result.HasIndex());
    QCOMPARE(result.SlotCount(), copied.back() + 1);
    std::vector<int64_t> pictures;
    std::vector<uint8_t> a, b;
    for (int64_t slot = 0; slot < result.SlotCount(); ++slot) {
        if (result.Chunks()[size_t(slot)].size == 0)
            continue;
        pictures.push_back(slot);
        QCOMPARE(result.Chunks()[size_t(slot)].key, in.Chunks()[size_t(slot)].key);
        QVERIFY(result.ReadChunk(slot, a) && in.ReadChunk(slot, b));
        QVERIFY(a == b);
    }
    QCOMPARE(pictures, copied);
    std::string errors;
    QVERIFY2(DecodesCleanly(copy, &errors), errors.c_str());
    QCOMPARE(FormatSummary(ProbeVideo(copy)), std::string("mpeg4 XVID 320x240 25/1"));
}

// The repair's way: streams set up from a demuxer's and its packets copied
// as they come; the copy has the source's pictures at the source's times.
void TestStreamCopyMuxer::packetsCopiedFromAFile()
{
    TempDir dir;
    const std::string source = dir.file("source.avi");
    QVERIFY(WriteStampedAvi(source, SlotsWithHoles(120), WrittenAs::Crashed));
    AVFormatContext* in = nullptr;
    QCOMPARE(avformat_open_input(&in, source.c_str(), nullptr, nullptr), 0);
    QCOMPARE(int(in->nb_streams), 1);
    const AVStream* video = in->streams[0];

    const std::string copy = dir.file("copy.avi");
    StreamCopyMuxer out;
    QCOMPARE(out.Create(copy, "avi"), 0);
    QCOMPARE(out.AddStream(video->codecpar, video->time_base.num, video->time_base.den,
                           video->avg_frame_rate.num, video->avg_frame_rate.den),
             0);
    QCOMPARE(out.Begin(), 0);
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(in, packet) >= 0)
        QCOMPARE(out.Write(packet, 0), 0);
    av_packet_free(&packet);
    avformat_close_input(&in);
    QCOMPARE(out.Finish(), 0);

    QCOMPARE(FrameTimes(copy), FrameTimes(source));
    QCOMPARE(ProbeVideo(copy).durationSec, 120 * 0.04);
}

void TestStreamCopyMuxer::unfinishedFileIsRemoved()
{
    TempDir dir;
    const std::string source = dir.file("source.avi");
    QVERIFY(WriteStampedAvi(source, SlotsWithHoles(30), WrittenAs::Complete));
    AviIndex in;
    QCOMPARE(int(in.Open(source)), int(AviIndex::OpenResult::Opened));
    const std::string copy = dir.file("copy.avi");
    {
        StreamCopyMuxer out;
        QCOMPARE(out.Create(copy, "avi"), 0);
        QCOMPARE(out.AddVideo(in.VideoFormat()), 0);
        QCOMPARE(out.Begin(), 0);
        std::vector<uint8_t> data;
        QVERIFY(in.ReadChunk(0, data));
        QCOMPARE(out.WriteFrame(0, data, 0, true), 0);
        QVERIFY(PathExists(copy));
    }
    QVERIFY(!PathExists(copy));
}

void TestStreamCopyMuxer::fileThatCannotBeCreated()
{
    TempDir dir;
    StreamCopyMuxer out;
    const std::string path = dir.file("no such folder/clip.avi");
    QCOMPARE(out.Create(path, "avi"), 0);
    AviIndex::Format format;
    format.fourcc = 'X' | 'V' << 8 | 'I' << 16 | 'D' << 24;
    format.width = 320;
    format.height = 240;
    QCOMPARE(out.AddVideo(format), 0);
    const int rc = out.Begin();
    QVERIFY(rc < 0);
    QCOMPARE(QString::fromStdString(FfmpegErrorText(rc)), QString::fromLocal8Bit(strerror(ENOENT)));
}

QTEST_GUILESS_MAIN(TestStreamCopyMuxer)
#include "TestStreamCopyMuxer.moc"
