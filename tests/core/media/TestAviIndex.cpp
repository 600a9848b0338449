// Where the frames of a recording lie: the same table from a finished file's
// AVI index as from walking the chunks of a file cut by a crash, and a file
// followed while it is written.
#include "StampedCamera.h"
#include "StampedRecording.h"
#include "TempDir.h"
#include "media/AviIndex.h"

#include <QtTest>

#include <algorithm>
#include <fstream>

namespace {

constexpr int64_t kSlots = 300; // 12 s

struct Table
{
    std::vector<int64_t> pictures; // written with a picture
    std::vector<int64_t> keys;
    std::vector<uint32_t> sizes;
};

Table TableOf(const AviIndex& index)
{
    Table table;
    for (int64_t slot = 0; slot < index.SlotCount(); ++slot) {
        const AviIndex::Chunk& chunk = index.Chunks()[size_t(slot)];
        if (chunk.size > 0)
            table.pictures.push_back(slot);
        if (chunk.key)
            table.keys.push_back(slot);
        table.sizes.push_back(chunk.size);
    }
    return table;
}

// Key frames from the first picture on, never more than a second (25 slots)
// apart, but where the camera lost frames: there the first picture after the
// second is one.
void CheckKeySpacing(const Table& table)
{
    QVERIFY(!table.keys.empty());
    QCOMPARE(table.keys.front(), table.pictures.front());
    for (size_t i = 0; i < table.keys.size(); ++i) {
        const auto due = std::lower_bound(table.pictures.begin(), table.pictures.end(), table.keys[i] + 25);
        if (due == table.pictures.end())
            break;
        QVERIFY2(
            i + 1 < table.keys.size() && table.keys[i + 1] <= *due,
            qPrintable(QString("key frame at slot %1, the next after slot %2").arg(table.keys[i]).arg(*due)));
    }
}

} // namespace

class TestAviIndex : public QObject
{
    Q_OBJECT

  private slots:
    void finishedAndCutFilesGiveOneTable();
    void followsAFileWhileItIsWritten();
    void lookups();
    void keyFramesAtMostASecondApart_data();
    void keyFramesAtMostASecondApart();
    void notARecording_data();
    void notARecording();
};

// Pictures in their written, holes empty, key frames by time: the
// same from the muxer's index as from the picture headers of a cut file.
void TestAviIndex::finishedAndCutFilesGiveOneTable()
{
    TempDir dir;
    // Two cameras with the same pictures (so the same bytes): one file
    // finished, one as a crash leaves it.
    const std::vector<int64_t> written = SlotsWithHoles(kSlots);
    const auto record = [&](const std::string& folder, WrittenAs how) {
        QDir().mkpath(QString::fromStdString(folder));
        StampedCamera camera(folder, 1, 1700000000000);
        for (int64_t slot = 0, i = 0; slot < kSlots; ++slot) {
            if (size_t(i) < written.size() && written[size_t(i)] == slot)
                ++i;
            else
                camera.Skip(slot, slot + 1);
        }
        camera.RecordUntil(1700000000000 + 40 * kSlots);
        camera.EndFile(how);
        return camera.Files().front().path;
    };
    const std::string completePath = record(dir.file("complete/"), WrittenAs::Complete);
    const std::string cutPath = record(dir.file("cut/"), WrittenAs::Crashed);

    AviIndex complete, cut;
    QCOMPARE(int(complete.Open(completePath)), int(AviIndex::OpenResult::Opened));
    QCOMPARE(int(cut.Open(cutPath)), int(AviIndex::OpenResult::Opened));
    QVERIFY(complete.IsComplete());
    QVERIFY(complete.FinishedSlots() > 0);
    QCOMPARE(cut.FinishedSlots(), int64_t(0));
    QCOMPARE(complete.VideoFormat().width, 320);
    QCOMPARE(complete.VideoFormat().height, 240);
    QCOMPARE(complete.SlotOffsetMs(25), int64_t(1000));

    const Table fromIdx1 = TableOf(complete);
    const Table walked = TableOf(cut);
    QCOMPARE(complete.SlotCount(), kSlots);
    QCOMPARE(fromIdx1.pictures, written);
    QCOMPARE(walked.pictures, written);
    QCOMPARE(walked.sizes, fromIdx1.sizes);
    QCOMPARE(walked.keys, fromIdx1.keys);
    CheckKeySpacing(fromIdx1);

    std::vector<uint8_t> a, b;
    for (int64_t slot : {int64_t(0), written[137], written.back()}) {
        QVERIFY(complete.ReadChunk(slot, a));
        QVERIFY(cut.ReadChunk(slot, b));
        QVERIFY(!a.empty());
        QVERIFY(a == b);
    }
}

// A file being written: what is on disk now, then more after each flush,
// never a frame only half written, and complete once closed.
void TestAviIndex::followsAFileWhileItIsWritten()
{
    TempDir dir;
    StampedCamera camera(dir.path(), 1, 1700000000000);
    QVERIFY(camera.RecordUntil(1700000000000 + 2000));
    camera.Flush();
    const std::string path = camera.Files().front().path;

    AviIndex index;
    QCOMPARE(int(index.Open(path)), int(AviIndex::OpenResult::Opened));
    QVERIFY(!index.IsComplete());
    QCOMPARE(index.SlotCount(), int64_t(50));

    // Half a frame on disk: a copy cut in the middle of the last chunk.
    const std::string half = dir.file("half.avi");
    {
        std::ifstream in(path, std::ios::binary);
        std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const int64_t cutAt = index.Chunks().back().dataOffset + index.Chunks().back().size / 2;
        std::ofstream(half, std::ios::binary).write(bytes.data(), cutAt);
    }
    AviIndex partial;
    QCOMPARE(int(partial.Open(half)), int(AviIndex::OpenResult::Opened));
    QCOMPARE(partial.SlotCount(), int64_t(49));

    QVERIFY(!index.Refresh());
    QVERIFY(camera.RecordUntil(1700000000000 + 5000));
    camera.Flush();
    QVERIFY(index.Refresh());
    QCOMPARE(index.SlotCount(), int64_t(125));
    QVERIFY(!index.IsComplete());
    QVERIFY(camera.RecordUntil(1700000000000 + 6000));
    QVERIFY(camera.EndFile());
    index.Refresh();
    QCOMPARE(index.SlotCount(), int64_t(150));
    QVERIFY(index.IsComplete());
    QCOMPARE(TableOf(index).keys, (std::vector<int64_t>{0, 25, 50, 75, 100, 125}));
}

void TestAviIndex::lookups()
{
    TempDir dir;
    // Pictures in written 0-3, 5-9, ..., a hole in 4 and 10-19.
    const std::vector<int64_t> written{0, 1, 2, 3, 5, 6, 7, 8, 9, 20, 21};
    QVERIFY(WriteStampedAvi(dir.file("a.avi"), written, WrittenAs::Complete));
    AviIndex index;
    QCOMPARE(int(index.Open(dir.file("a.avi"))), int(AviIndex::OpenResult::Opened));
    QCOMPARE(index.PictureAtOrBefore(4), int64_t(3));
    QCOMPARE(index.PictureAtOrBefore(15), int64_t(9));
    QCOMPARE(index.PictureAtOrBefore(1000), int64_t(21));
    QCOMPARE(index.PictureAtOrAfter(10), int64_t(20));
    QCOMPARE(index.PictureAtOrAfter(22), int64_t(-1));
    QCOMPARE(index.KeyAtOrBefore(19), int64_t(0));
    QCOMPARE(index.KeyAtOrBefore(21), int64_t(20)); // more than a second after the last
    QCOMPARE(index.SlotAtMs(0), int64_t(0));
    QCOMPARE(index.SlotAtMs(39), int64_t(0));
    QCOMPARE(index.SlotAtMs(40), int64_t(1));
    QCOMPARE(index.SlotAtMs(-1), int64_t(-1));
}

void TestAviIndex::notARecording_data()
{
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<int>("result");
    QTest::newRow("missing") << QByteArray() << int(AviIndex::OpenResult::Missing);
    QTest::newRow("empty") << QByteArray("") << int(AviIndex::OpenResult::Unreadable);
    QTest::newRow("text") << QByteArray("not a video at all, just text")
                          << int(AviIndex::OpenResult::Unreadable);
    QTest::newRow("riff wave") << QByteArray("RIFF\x24\0\0\0WAVEfmt ", 16)
                               << int(AviIndex::OpenResult::Unreadable);
}

void TestAviIndex::notARecording()
{
    QFETCH(QByteArray, content);
    QFETCH(int, result);
    TempDir dir;
    const std::string path = dir.file("x.avi");
    if (!content.isNull())
        std::ofstream(path, std::ios::binary).write(content.data(), content.size());
    AviIndex index;
    QCOMPARE(int(index.Open(path)), result);
    QVERIFY(!index.IsOpen());
}

void TestAviIndex::keyFramesAtMostASecondApart_data()
{
    QTest::addColumn<double>("fps");
    QTest::newRow("25 fps") << 25.0;
    QTest::newRow("10 fps, slots filled with repeats") << 10.0;
    QTest::newRow("7.5 fps") << 7.5;
    QTest::newRow("3 fps") << 3.0;
}

// Whatever rate the camera delivers, an export, which starts at the key frame
// at or before the moment asked for, starts at most a second early.
void TestAviIndex::keyFramesAtMostASecondApart()
{
    QFETCH(double, fps);
    TempDir dir;
    std::string path;
    {
        StampedCamera camera(dir.path(), 1, 1700000000000, fps);
        QVERIFY(camera.RecordUntil(1700000000000 + 10000));
        QVERIFY(camera.EndFile());
        path = camera.Files().front().path;
    }
    AviIndex index;
    QCOMPARE(int(index.Open(path)), int(AviIndex::OpenResult::Opened));
    const Table table = TableOf(index);
    CheckKeySpacing(table);
    QVERIFY(table.keys.size() >= 10);
}

QTEST_GUILESS_MAIN(TestAviIndex)
#include "TestAviIndex.moc"
