// Where the frames of an MP4 recording lie, from its boxes alone: the same
// table ffprobe's demuxer finds (it reads the whole file for it), for the
// recorder's own H.264, a camera's stream copied as it came, B-frames, H.265
// and a plain MP4; a file cut anywhere keeps the frames wholly on disk; a
// file followed while it grows gains its frames as they land.
#include "Mp4Files.h"
#include "StampedCamera.h"
#include "TempDir.h"
#include "media/Mp4Index.h"

#include <QtTest>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/codec_id.h>
}

namespace {

int64_t SizeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// Each sample against the packet ffprobe gives for it, first `count` of them.
void CompareWithProbe(const Mp4Index& index, const std::vector<ProbedPacket>& packets, size_t count)
{
    QCOMPARE(size_t(index.SlotCount()), count);
    QVERIFY(count <= packets.size());
    // Times count from the first frame's presentation; ffprobe gives the
    // stream's own (a stream with B-frames starts showing after a delay).
    const int64_t probeZero = packets.front().ptsMs;
    for (size_t i = 0; i < count; ++i) {
        const Mp4Index::Sample& s = index.Samples()[i];
        const ProbedPacket& p = packets[i];
        const QByteArray where = QByteArray("sample ") + QByteArray::number(qlonglong(i));
        QVERIFY2(s.offset == p.pos && int64_t(s.size) == p.size, where.constData());
        QVERIFY2(s.key == p.key, where.constData());
        const int64_t dts = s.dts * 1000 / index.TimeScale();
        QVERIFY2(std::abs(dts - (p.dtsMs - probeZero)) <= 1, where.constData());
        QVERIFY2(std::abs(s.timeMs - (p.ptsMs - probeZero)) <= 1, where.constData());
        QVERIFY2(index.SlotOffsetMs(int64_t(i)) == s.timeMs, where.constData());
    }
}

} // namespace

class TestMp4Index : public QObject
{
    Q_OBJECT

  private:
    TempDir m_dir;
    std::string m_recorded; // the recorder's own H.264 (Mp4Writer), frames lost on the way
    std::string m_camera;   // the same stream copied as a camera's own, with the handler name

    std::string Path(const std::string& name) const { return m_dir.path() + "/" + name; }

  private slots:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        StampedCamera camera(m_dir.path() + "/", 1, 1'700'000'000'000, 25);
        camera.SetContainer(Container::Mp4);
        camera.Skip(60, 90); // 1.2 s without pictures: times are the frames' own
        QVERIFY(camera.RecordUntil(1'700'000'000'000 + 9000));
        QVERIFY(camera.EndFile(WrittenAs::Complete));
        m_recorded = camera.Files().front().path;
        m_camera = Path("camera.mp4");
        QVERIFY(CopyIntoMp4(m_recorded, m_camera, kCameraStreamHandler));
    }

    void samplesAsTheDemuxerFindsThem_data()
    {
        QTest::addColumn<QString>("file");
        QTest::addColumn<int>("codec");
        QTest::addColumn<bool>("burntIn");
        QTest::addColumn<bool>("fragmented");
        QTest::newRow("recorder's H.264") << "recorded" << int(AV_CODEC_ID_H264) << true << true;
        QTest::newRow("camera stream") << "camera" << int(AV_CODEC_ID_H264) << false << true;
        QTest::newRow("B-frames") << "bframes" << int(AV_CODEC_ID_H264) << true << true;
        QTest::newRow("H.265") << "hevc" << int(AV_CODEC_ID_HEVC) << true << true;
        QTest::newRow("plain MP4") << "plain" << int(AV_CODEC_ID_H264) << true << false;
    }
    void samplesAsTheDemuxerFindsThem()
    {
        QFETCH(QString, file);
        QFETCH(int, codec);
        QFETCH(bool, burntIn);
        QFETCH(bool, fragmented);
        std::string path;
        if (file == "recorded") {
            path = m_recorded;
        } else if (file == "camera") {
            path = m_camera;
        } else if (file == "bframes") {
            path = Path("bframes.mp4");
            QVERIFY(EncodeTestMp4(path, "libx264", 4, 30, 2, 25));
        } else if (file == "hevc") {
            path = Path("hevc.mp4");
            QVERIFY(EncodeTestMp4(path, "libx265", 3, 25, 0, 20));
        } else {
            path = Path("plain.mp4");
            QVERIFY(CopyIntoMp4(m_recorded, path, "", false));
        }
        const std::vector<ProbedPacket> packets = ProbePackets(path);
        QVERIFY(packets.size() > 50);
        Mp4Index index;
        QCOMPARE(index.Open(path), MediaIndex::OpenResult::Opened);
        CompareWithProbe(index, packets, packets.size());
        QVERIFY(index.IsComplete());
        QCOMPARE(index.IsFragmented(), fragmented);
        QCOMPARE(index.HasBurntInTime(), burntIn);
        const MediaIndex::Decoding decoding = index.DecoderSetup();
        QCOMPARE(decoding.codecId, codec);
        QCOMPARE(decoding.width, 320);
        QCOMPARE(decoding.height, 240);
        QVERIFY(!decoding.extradata.empty());
    }

    // The 1.2 s the camera lost: the picture before holds over them, and a
    // moment maps to the last frame at or before it.
    void momentsMapToTheirFrames()
    {
        Mp4Index index;
        QCOMPARE(index.Open(m_recorded), MediaIndex::OpenResult::Opened);
        QCOMPARE(index.SlotCount(), int64_t(225 - 30));
        QCOMPARE(index.SlotAtMs(-1), int64_t(-1));
        QCOMPARE(index.SlotAtMs(0), int64_t(0));
        QCOMPARE(index.SlotAtMs(39), int64_t(0));
        QCOMPARE(index.SlotAtMs(40), int64_t(1));
        QCOMPARE(index.SlotAtMs(59 * 40), int64_t(59));
        QCOMPARE(index.SlotAtMs(80 * 40), int64_t(59)); // in the gap
        QCOMPARE(index.SlotAtMs(90 * 40), int64_t(60)); // frame 90 is the 61st written
        QCOMPARE(index.SlotOffsetMs(index.SlotCount() - 1), int64_t(224 * 40));
        QVERIFY(index.EndMs() > 224 * 40);
        QCOMPARE(index.SlotAtMs(index.EndMs() - 1), index.SlotCount() - 1);
        QCOMPARE(index.SlotAtMs(index.EndMs()), index.SlotCount());
    }

    // A crash cuts the file anywhere: in a fragment's frames, in its moof, in
    // a box header. What is left holds every frame wholly on disk, and
    // nothing after the cut; the file is not complete.
    void cutFileKeepsWholeFrames_data()
    {
        QTest::addColumn<double>("fraction"); // of the file kept
        QTest::newRow("early") << 0.12;
        QTest::newRow("middle") << 0.5;
        QTest::newRow("late") << 0.93;
        QTest::newRow("trailer cut") << -1.0; // all but the last 20 bytes
    }
    void cutFileKeepsWholeFrames()
    {
        QFETCH(double, fraction);
        const std::vector<ProbedPacket> packets = ProbePackets(m_camera);
        const int64_t full = SizeOf(m_camera);
        // Cuts near the fraction at every few bytes, so that they land in
        // headers as well as in data.
        for (int64_t step = 0; step < 97; step += 8) {
            const int64_t keep = (fraction < 0 ? full - 20 : int64_t(double(full) * fraction)) + step;
            if (keep >= full)
                break;
            const std::string cut = Path("cut.mp4");
            QVERIFY(CopyPrefix(m_camera, cut, keep));
            size_t whole = 0;
            while (whole < packets.size() && packets[whole].pos + packets[whole].size <= keep)
                ++whole;
            Mp4Index index;
            QCOMPARE(index.Open(cut), MediaIndex::OpenResult::Opened);
            QVERIFY(!index.IsComplete());
            // The frames of a moof cut off are not known at all: up to a
            // fragment (1 s) fewer than the bytes would give.
            QVERIFY2(index.SlotCount() <= int64_t(whole) && index.SlotCount() >= int64_t(whole) - 25,
                     qPrintable(QString("%1 of %2 whole frames at %3 bytes")
                                    .arg(index.SlotCount())
                                    .arg(whole)
                                    .arg(keep)));
            CompareWithProbe(index, packets, size_t(index.SlotCount()));
        }
    }

    // A file read while it is written, a few kilobytes at a time: Refresh
    // brings the frames that have landed, whole ones only, until the trailer
    // says the file is finished.
    void refreshFollowsGrowth()
    {
        const std::vector<ProbedPacket> packets = ProbePackets(m_camera);
        const int64_t full = SizeOf(m_camera);
        const std::string growing = Path("growing.mp4");
        QVERIFY(CopyPrefix(m_camera, growing, 2000)); // the header and a little
        Mp4Index index;
        QCOMPARE(index.Open(growing), MediaIndex::OpenResult::Opened);
        int64_t seen = index.SlotCount();
        int grew = 0;
        for (int64_t size = 2000; size < full;) {
            size = std::min(full, size + full / 40 + 1);
            QVERIFY(CopyPrefix(m_camera, growing, size));
            const bool more = index.Refresh();
            QCOMPARE(more, index.SlotCount() > seen);
            grew += more ? 1 : 0;
            size_t whole = 0;
            while (whole < packets.size() && packets[whole].pos + packets[whole].size <= size)
                ++whole;
            QVERIFY(index.SlotCount() <= int64_t(whole));
            QVERIFY(index.SlotCount() >= seen);
            seen = index.SlotCount();
            QCOMPARE(index.IsComplete(), size == full);
        }
        QVERIFY2(grew >= 8, qPrintable(QString::number(grew))); // a fragment is about a 10th of the file
        CompareWithProbe(index, packets, packets.size());
        QVERIFY(!index.Refresh());
    }

    void notAnMp4_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("text") << QByteArray("not a video file at all, just some words");
        QTest::newRow("box size 3") << QByteArray::fromHex("00000003667479700000000000000000");
    }
    void notAnMp4()
    {
        QFETCH(QByteArray, bytes);
        const std::string path = Path("bad.mp4");
        QFile file(QString::fromStdString(path));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
        file.close();
        Mp4Index index;
        QCOMPARE(index.Open(path), MediaIndex::OpenResult::Unreadable);
        QCOMPARE(index.Open(Path("none.mp4")), MediaIndex::OpenResult::Missing);
    }
};

QTEST_GUILESS_MAIN(TestMp4Index)
#include "TestMp4Index.moc"
