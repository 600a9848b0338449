// The decoder of a stored stream's pictures, on its own thread: pictures in
// order with the moments of their packets, even from an encoder that
// reorders; a lone key frame decoded at once; and a user of pictures that
// holds the thread up never makes the reading side wait, and gets sound,
// recent pictures once it goes on.
#include "StampedCamera.h"
#include "StampedStream.h"
#include "StreamPackets.h"
#include "TempDir.h"
#include "capture/PacketDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <QtTest>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

// The stamp a decoded picture carries; -1 when it has none (a broken picture).
int64_t StampOf(const Picture& picture)
{
    int64_t number = -1, timeMs = 0;
    return PictureStamp(picture, number, timeMs) ? number : -1;
}

// What the decoder gave: each picture's stamp and the wall time it came with.
class Pictures
{
  public:
    struct Seen
    {
        int64_t stamp;
        int64_t wallMs;
    };

    PacketDecoder::PictureFn Sink()
    {
        return [this](const Picture& picture, const PacketDecoder::Moment& moment) {
            const int64_t stamp = StampOf(picture);
            std::unique_lock<std::mutex> lock(m_mutex);
            m_seen.push_back({stamp, moment.wallMs});
            m_changed.notify_all();
            m_changed.wait(lock, [this] { return !m_held; });
        };
    }
    // While held, the decoder's thread stays in its first call after.
    void Hold(bool held)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_held = held;
        m_changed.notify_all();
    }
    bool WaitFor(size_t count, int timeoutMs = 10000)
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                  [&] { return m_seen.size() >= count; });
    }
    std::vector<Seen> Seen_() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_seen;
    }

  private:
    mutable std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Seen> m_seen;
    bool m_held = false;
};

// The moment the test gives the packet of a stamp: a camera's at 25 fps.
PacketDecoder::Moment MomentOfPacket(int64_t stamp)
{
    PacketDecoder::Moment moment;
    moment.captureTime = PacketDecoder::TimePoint(std::chrono::milliseconds(stamp * 40));
    moment.wallMs = 1000000 + stamp * 40;
    return moment;
}

} // namespace

class TestPacketDecoder : public QObject
{
    Q_OBJECT

  private slots:
    void everyPictureInOrderWithItsMoment_data();
    void everyPictureInOrderWithItsMoment();
    void aKeyFrameAloneDecodesAtOnce();
    void aHeldUpUserNeverHoldsUpThePackets();
    void aBurstThatCameAtOnceIsNoLag();

  private:
    bool MakeStream(StreamPackets& file, int frames, int gop, int bFrames);

    TempDir m_dir;
};

bool TestPacketDecoder::MakeStream(StreamPackets& file, int frames, int gop, int bFrames)
{
    StampedStreamSpec spec;
    spec.frames = frames;
    spec.gop = gop;
    spec.bFrames = bFrames;
    const std::string path = m_dir.file("stream-" + std::to_string(bFrames) + ".mkv");
    return MakeStampedStream(path, spec) && file.Load(path) && int(file.packets.size()) == frames;
}

void TestPacketDecoder::everyPictureInOrderWithItsMoment_data()
{
    QTest::addColumn<int>("bFrames");
    QTest::newRow("as cameras send it") << 0;
    QTest::newRow("reordered (B-frames)") << 2;
}

void TestPacketDecoder::everyPictureInOrderWithItsMoment()
{
    QFETCH(int, bFrames);
    StreamPackets file;
    QVERIFY(MakeStream(file, 50, 25, bFrames));
    Pictures pictures;
    {
        PacketDecoder decoder("test decode", pictures.Sink());
        // In decoding order, each with the moment its packet came.
        for (AVPacket* packet : file.packets) {
            const int64_t stamp = av_rescale_q(packet->pts, file.format.timeBase, AVRational{1, 25});
            decoder.Push(*packet, file.format, PacketDecoder::Feed::Continuous, MomentOfPacket(stamp));
            // Slowly enough that nothing is dropped.
            QTest::qWait(2);
        }
        // A reordering decoder holds its last pictures until more packets come.
        QVERIFY(pictures.WaitFor(50 - size_t(bFrames)));
        QCOMPARE(decoder.PacketsDropped(), uint64_t(0));
    }
    const std::vector<Pictures::Seen> seen = pictures.Seen_();
    for (size_t i = 0; i < seen.size(); ++i) {
        QCOMPARE(seen[i].stamp, int64_t(i));
        QCOMPARE(seen[i].wallMs, MomentOfPacket(int64_t(i)).wallMs);
    }
}

void TestPacketDecoder::aKeyFrameAloneDecodesAtOnce()
{
    StreamPackets file;
    QVERIFY(MakeStream(file, 50, 10, 2));
    Pictures pictures;
    PacketDecoder decoder("test decode", pictures.Sink());
    std::vector<int64_t> keys;
    for (AVPacket* packet : file.packets) {
        if (!(packet->flags & AV_PKT_FLAG_KEY))
            continue;
        const int64_t stamp = av_rescale_q(packet->pts, file.format.timeBase, AVRational{1, 25});
        keys.push_back(stamp);
        decoder.Push(*packet, file.format, PacketDecoder::Feed::Alone, MomentOfPacket(stamp));
        // Its picture comes before any other packet is given.
        QVERIFY2(pictures.WaitFor(keys.size()), qPrintable(QString("key frame %1").arg(stamp)));
    }
    QCOMPARE(keys.size(), size_t(5));
    const std::vector<Pictures::Seen> seen = pictures.Seen_();
    for (size_t i = 0; i < keys.size(); ++i)
        QCOMPARE(seen[i].stamp, keys[i]);
}

void TestPacketDecoder::aHeldUpUserNeverHoldsUpThePackets()
{
    StreamPackets file;
    QVERIFY(MakeStream(file, 200, 25, 0));
    Pictures pictures;
    PacketDecoder decoder("test decode", pictures.Sink());
    pictures.Hold(true);
    // The first picture's user does not return until released; every packet
    // is still taken, none waits for it.
    for (size_t i = 0; i < file.packets.size(); ++i) {
        decoder.Push(*file.packets[i], file.format, PacketDecoder::Feed::Continuous,
                     MomentOfPacket(int64_t(i)));
        if (i == 0)
            QVERIFY(pictures.WaitFor(1));
    }
    QCOMPARE(pictures.Seen_().size(), size_t(1));
    pictures.Hold(false);
    // What waited is at most the last second of capture time, and the newest packet is
    // decoded; decoding went on from a key frame, so every picture is whole
    // and they come in order.
    QTRY_COMPARE_WITH_TIMEOUT(decoder.PicturesDecoded() + decoder.PacketsDropped(), uint64_t(200), 10000);
    const std::vector<Pictures::Seen> seen = pictures.Seen_();
    QCOMPARE(decoder.PicturesDecoded(), uint64_t(seen.size()));
    const size_t secondOfPackets = size_t(PacketDecoder::kMostBehind / std::chrono::milliseconds(40)) + 1;
    QVERIFY2(seen.size() >= 2 && seen.size() <= 1 + secondOfPackets,
             qPrintable(QString::number(seen.size())));
    QCOMPARE(seen[0].stamp, int64_t(0));
    QVERIFY2(seen[1].stamp % 25 == 0, qPrintable(QString("went on at %1").arg(seen[1].stamp)));
    for (size_t i = 2; i < seen.size(); ++i)
        QCOMPARE(seen[i].stamp, seen[i - 1].stamp + 1);
    QCOMPARE(seen.back().stamp, int64_t(199));
}

// The packets a stream was probed with come in one burst when it opens: all
// arrived at once, so none is old, and every one is decoded.
void TestPacketDecoder::aBurstThatCameAtOnceIsNoLag()
{
    StreamPackets file;
    QVERIFY(MakeStream(file, 60, 25, 0));
    Pictures pictures;
    PacketDecoder decoder("test decode", pictures.Sink());
    pictures.Hold(true);
    for (size_t i = 0; i < file.packets.size(); ++i) {
        PacketDecoder::Moment arrived = MomentOfPacket(0);
        arrived.wallMs = MomentOfPacket(int64_t(i)).wallMs;
        decoder.Push(*file.packets[i], file.format, PacketDecoder::Feed::Continuous, arrived);
    }
    pictures.Hold(false);
    QVERIFY(pictures.WaitFor(60));
    QCOMPARE(decoder.PacketsDropped(), uint64_t(0));
    const std::vector<Pictures::Seen> seen = pictures.Seen_();
    for (size_t i = 0; i < seen.size(); ++i)
        QCOMPARE(seen[i].stamp, int64_t(i));
}

QTEST_GUILESS_MAIN(TestPacketDecoder)
#include "TestPacketDecoder.moc"
