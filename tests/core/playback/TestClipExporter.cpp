// Exporting a stretch of one camera: the clip starts at the key frame at or
// before the stretch and ends with its last picture, holds every recorded
// picture in between byte for byte at its own time, across files and gaps;
// and the failures say what went wrong and leave nothing behind. AVI
// recordings give an AVI clip, MP4 recordings an MP4 clip.
#include "StampedCamera.h"
#include "TempDir.h"
#include "UnwritableFolder.h"
#include "VideoProbe.h"
#include "playback/ClipExporter.h"
#include "playback/RecordingCatalog.h"
#include "playback/RecordingDecoder.h"

#include <QFile>
#include <QtTest>

namespace {

constexpr int64_t kStartMs = 1718000000000;
constexpr int64_t kFrameMs = 40;

// A picture of a file: its stamp and its bytes.
struct ClipPicture
{
    int64_t number = -1;
    int64_t captureMs = 0;
    int64_t timeMs = 0; // from the file's start
    bool key = false;
    std::vector<uint8_t> bytes;
};

std::vector<ClipPicture> PicturesOf(const std::string& path)
{
    std::vector<ClipPicture> pictures;
    RecordingDecoder decoder;
    if (decoder.Open(path) != RecordingDecoder::OpenResult::Opened)
        return pictures;
    RecordingDecoder::Picture picture;
    while (decoder.Next(picture) == RecordingDecoder::Step::Picture) {
        ClipPicture p;
        PictureStamp(picture.frame.get(), p.number, p.captureMs);
        p.timeMs = decoder.Index().SlotOffsetMs(picture.slot);
        p.key = decoder.Index().IsKey(picture.slot);
        decoder.Index().ReadChunk(picture.slot, p.bytes);
        pictures.push_back(std::move(p));
    }
    return pictures;
}

} // namespace

class TestClipExporter : public QObject
{
    Q_OBJECT

  private slots:
    void initTestCase();
    void cleanupTestCase();
    void clipCoversTheStretchFromItsKeyFrame_data();
    void clipCoversTheStretchFromItsKeyFrame();
    void failures();

  private:
    // One camera's recordings in one container.
    struct Recorded
    {
        std::vector<RecordingFile> files;
        std::map<int64_t, ClipPicture> pictures; // by frame number
    };
    std::unique_ptr<TempDir> m_dir;
    Recorded m_recorded[2]; // by Container
};

// Two cameras alike, one recorded in AVI and one in MP4: files of 4 s with
// frames lost here and there, lost for 2 s after 10 s, the file after that
// cut by a crash.
void TestClipExporter::initTestCase()
{
    m_dir = std::make_unique<TempDir>();
    CVideoDb db;
    QVERIFY(db.Open(m_dir->file("video.db")));
    QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
    for (Container container : {Container::Avi, Container::Mp4}) {
        const int number = int(container) + 1;
        StampedCamera camera(m_dir->path(), number, kStartMs, 25, &db);
        camera.SetContainer(container);
        camera.Skip(30, 31);
        camera.Skip(160, 170);
        camera.Skip(250, 300);
        QVERIFY(camera.RecordSegments(kStartMs + 10000, 4000));
        QVERIFY(camera.EndFile());
        QVERIFY(camera.RecordUntil(kStartMs + 14000));
        QVERIFY(camera.EndFile(WrittenAs::Crashed));
        QVERIFY(camera.RecordUntil(kStartMs + 16000));
        QVERIFY(camera.EndFile());
        RecordingCatalog catalog;
        QVERIFY(catalog.Open(m_dir->file("video.db")));
        Recorded& recorded = m_recorded[int(container)];
        recorded.files = catalog.Recordings(number, kStartMs - 60000, kStartMs + 60000);
        QCOMPARE(recorded.files.size(), size_t(5));
        for (const RecordingFile& f : recorded.files)
            for (ClipPicture& p : PicturesOf(f.path))
                recorded.pictures[p.number] = std::move(p);
        // An MP4 cut by a crash loses its last fragment.
        QVERIFY(recorded.pictures.size() <= camera.Frames().size());
        QVERIFY(recorded.pictures.size() + (container == Container::Mp4 ? 30 : 0) >= camera.Frames().size());
    }
}

void TestClipExporter::cleanupTestCase()
{
    m_dir.reset();
}

void TestClipExporter::clipCoversTheStretchFromItsKeyFrame_data()
{
    QTest::addColumn<int>("container");
    QTest::addColumn<int>("fromMs"); // after the start
    QTest::addColumn<int>("toMs");
    for (Container container : {Container::Avi, Container::Mp4}) {
        const char* name = ExtensionOf(container);
        const int c = int(container);
        QTest::addRow("%s within a file, from mid-GOP", name) << c << 2500 << 3300;
        QTest::addRow("%s from a key frame", name) << c << 2000 << 2600;
        QTest::addRow("%s over two boundaries", name) << c << 3900 << 8100;
        QTest::addRow("%s over the gap into the cut file", name) << c << 9000 << 13000;
        QTest::addRow("%s past the end", name) << c << 14500 << 30000;
        QTest::addRow("%s from before the start", name) << c << -5000 << 700;
    }
}

void TestClipExporter::clipCoversTheStretchFromItsKeyFrame()
{
    QFETCH(int, container);
    QFETCH(int, fromMs);
    QFETCH(int, toMs);
    const Recorded& recorded = m_recorded[container];
    const std::map<int64_t, ClipPicture>& pictures = recorded.pictures;
    const int64_t from = kStartMs + fromMs, to = kStartMs + toMs;
    const std::string extension = ExtensionOf(Container(container));
    QCOMPARE(ClipExtension(recorded.files, from, to), extension);
    const std::string out = m_dir->file("clip." + extension);
    std::vector<double> progress;
    const ExportResult result = ExportClip(recorded.files, from, to, out, [&](double done) {
        progress.push_back(done);
        return true;
    });
    QCOMPARE(int(result.status), int(ExportResult::Status::Written));
    QVERIFY(!progress.empty() && progress.back() == 1.0);

    // Expected: the key frame at or before the first picture shown at from,
    // then every recorded picture up to the end.
    int64_t firstNumber = pictures.begin()->first;
    for (const auto& [number, picture] : pictures)
        if (picture.captureMs <= from)
            firstNumber = number;
    while (!pictures.at(firstNumber).key)
        firstNumber = std::prev(pictures.find(firstNumber))->first;
    std::vector<int64_t> expected;
    for (const auto& [number, picture] : pictures)
        if (number >= firstNumber && picture.captureMs < to)
            expected.push_back(number);

    const std::vector<ClipPicture> clip = PicturesOf(out);
    std::vector<int64_t> numbers;
    for (const ClipPicture& p : clip)
        numbers.push_back(p.number);
    QCOMPARE(numbers, expected);
    QVERIFY(clip.front().key);
    QCOMPARE(result.firstMs, pictures.at(firstNumber).captureMs);
    QCOMPARE(result.lastMs, pictures.at(expected.back()).captureMs);
    QCOMPARE(result.pictures, int64_t(expected.size()));
    for (const ClipPicture& p : clip) {
        // Each picture at its own time since the first, and copied as it was.
        QCOMPARE(p.timeMs, p.captureMs - result.firstMs);
        QVERIFY(p.bytes == pictures.at(p.number).bytes);
    }
    const VideoInfo info = ProbeVideo(out);
    if (Container(container) == Container::Avi) {
        QCOMPARE(QString::fromStdString(FormatSummary(info)), QStringLiteral("mpeg4 XVID 320x240 25/1"));
    } else {
        QCOMPARE(QString::fromStdString(info.codec + " " + info.tag), QStringLiteral("h264 avc1"));
        QCOMPARE(info.width, 320);
        // The length a player shows: from the first picture to the end of the last.
        const double seconds = double(result.lastMs - result.firstMs + kFrameMs) / 1000.0;
        QVERIFY2(std::abs(info.durationSec - seconds) < 0.03,
                 qPrintable(QString("%1 s, expected %2 s").arg(info.durationSec).arg(seconds)));
    }
    std::string errors;
    QVERIFY2(DecodesCleanly(out, &errors), errors.c_str());
}

void TestClipExporter::failures()
{
    const std::vector<RecordingFile>& recordings = m_recorded[int(Container::Avi)].files;
    const std::string out = m_dir->file("failed.avi");
    // Nothing recorded in the stretch (the camera was lost then).
    ExportResult result = ExportClip(recordings, kStartMs + 10500, kStartMs + 11500, out);
    QCOMPARE(int(result.status), int(ExportResult::Status::NothingRecorded));
    QVERIFY(!QFile::exists(QString::fromStdString(out)));

    // Cancelled half way: nothing left.
    int calls = 0;
    result = ExportClip(recordings, kStartMs, kStartMs + 16000, out, [&](double) { return ++calls < 2; });
    QCOMPARE(int(result.status), int(ExportResult::Status::Cancelled));
    QVERIFY(!QFile::exists(QString::fromStdString(out)));

    // A folder that cannot be written.
    const std::string locked = m_dir->file("locked/");
    QVERIFY(QDir().mkpath(QString::fromStdString(locked)));
    const std::function<void()> unlock = MakeFolderUnwritable(locked);
    if (unlock) {
        result = ExportClip(recordings, kStartMs, kStartMs + 1000, locked + "clip.avi");
        unlock();
        QCOMPARE(int(result.status), int(ExportResult::Status::CannotWrite));
        QVERIFY(!result.error.empty());
    }

    // A file gone from disk is a gap.
    std::vector<RecordingFile> files = recordings;
    files[0].path = m_dir->file("gone.avi");
    result = ExportClip(files, kStartMs, kStartMs + 5000, out);
    QCOMPARE(int(result.status), int(ExportResult::Status::Written));
    QCOMPARE(result.firstMs, files[1].startMs);
}

QTEST_GUILESS_MAIN(TestClipExporter)
#include "TestClipExporter.moc"
