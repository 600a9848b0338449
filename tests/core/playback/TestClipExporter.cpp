// Exporting a stretch of one camera: the clip starts at the key frame at or
// before the stretch and ends with its last picture, holds every recorded
// picture in between byte for byte at its own time, across files and gaps;
// and the failures say what went wrong and leave nothing behind.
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
    int64_t slot = 0;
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
        p.slot = picture.slot;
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
    std::unique_ptr<TempDir> m_dir;
    std::unique_ptr<StampedCamera> m_camera;
    std::vector<RecordingFile> m_files;
    std::map<int64_t, ClipPicture> m_recorded; // by frame number
};

// One camera: files of 4 s with frames lost here and there, lost for 2 s
// after 10 s, the file after that cut by a crash.
void TestClipExporter::initTestCase()
{
    m_dir = std::make_unique<TempDir>();
    CVideoDb db;
    QVERIFY(db.Open(m_dir->file("video.db")));
    QCOMPARE(int(db.EnsureSchema()), int(CVideoDb::SchemaResult::Ready));
    m_camera = std::make_unique<StampedCamera>(m_dir->path(), 1, kStartMs, 25, &db);
    m_camera->Skip(30, 31);
    m_camera->Skip(160, 170);
    m_camera->Skip(250, 300);
    QVERIFY(m_camera->RecordSegments(kStartMs + 10000, 4000));
    QVERIFY(m_camera->EndFile());
    QVERIFY(m_camera->RecordUntil(kStartMs + 14000));
    QVERIFY(m_camera->EndFile(WrittenAs::Crashed));
    QVERIFY(m_camera->RecordUntil(kStartMs + 16000));
    QVERIFY(m_camera->EndFile());
    RecordingCatalog catalog;
    QVERIFY(catalog.Open(m_dir->file("video.db")));
    m_files = catalog.Recordings(1, kStartMs - 60000, kStartMs + 60000);
    QCOMPARE(m_files.size(), size_t(5));
    for (const RecordingFile& f : m_files)
        for (ClipPicture& p : PicturesOf(f.path))
            m_recorded[p.number] = std::move(p);
    QCOMPARE(m_recorded.size(), m_camera->Frames().size());
}

void TestClipExporter::cleanupTestCase()
{
    m_camera.reset();
    m_dir.reset();
}

void TestClipExporter::clipCoversTheStretchFromItsKeyFrame_data()
{
    QTest::addColumn<int>("fromMs"); // after the start
    QTest::addColumn<int>("toMs");
    QTest::newRow("within a file, from mid-GOP") << 2500 << 3300;
    QTest::newRow("from a key frame") << 2000 << 2600;
    QTest::newRow("over two boundaries") << 3900 << 8100;
    QTest::newRow("over the gap into the cut file") << 9000 << 13000;
    QTest::newRow("past the end") << 14500 << 30000;
    QTest::newRow("from before the start") << -5000 << 700;
}

void TestClipExporter::clipCoversTheStretchFromItsKeyFrame()
{
    QFETCH(int, fromMs);
    QFETCH(int, toMs);
    const int64_t from = kStartMs + fromMs, to = kStartMs + toMs;
    const std::string out = m_dir->file("clip.avi");
    std::vector<double> progress;
    const ExportResult result = ExportClip(m_files, from, to, out, [&](double done) {
        progress.push_back(done);
        return true;
    });
    QCOMPARE(int(result.status), int(ExportResult::Status::Written));
    QVERIFY(!progress.empty() && progress.back() == 1.0);

    // Expected: the key frame at or before the first picture shown at from,
    // then every recorded picture up to the end.
    const StampedCamera::Frame* atFrom = m_camera->FrameAt(std::max(from, kStartMs));
    QVERIFY(atFrom);
    int64_t firstNumber = atFrom->number;
    while (!m_recorded.at(firstNumber).key)
        firstNumber = std::prev(m_recorded.find(firstNumber))->first;
    std::vector<int64_t> expected;
    for (const auto& [number, picture] : m_recorded)
        if (number >= firstNumber && picture.captureMs < to)
            expected.push_back(number);

    const std::vector<ClipPicture> clip = PicturesOf(out);
    std::vector<int64_t> numbers;
    for (const ClipPicture& p : clip)
        numbers.push_back(p.number);
    QCOMPARE(numbers, expected);
    QVERIFY(clip.front().key);
    QCOMPARE(result.firstMs, m_recorded.at(firstNumber).captureMs);
    QCOMPARE(result.lastMs, m_recorded.at(expected.back()).captureMs);
    QCOMPARE(result.pictures, int64_t(expected.size()));
    for (const ClipPicture& p : clip) {
        // Each picture at its own time since the first, and copied as it was.
        QCOMPARE(p.slot * kFrameMs, p.captureMs - result.firstMs);
        QVERIFY(p.bytes == m_recorded.at(p.number).bytes);
    }
    const VideoInfo info = ProbeVideo(out);
    QCOMPARE(QString::fromStdString(FormatSummary(info)), QStringLiteral("mpeg4 XVID 320x240 25/1"));
    std::string errors;
    QVERIFY2(DecodesCleanly(out, &errors), errors.c_str());
}

void TestClipExporter::failures()
{
    const std::string out = m_dir->file("failed.avi");
    // Nothing recorded in the stretch (the camera was lost then).
    ExportResult result = ExportClip(m_files, kStartMs + 10500, kStartMs + 11500, out);
    QCOMPARE(int(result.status), int(ExportResult::Status::NothingRecorded));
    QVERIFY(!QFile::exists(QString::fromStdString(out)));

    // Cancelled half way: nothing left.
    int calls = 0;
    result = ExportClip(m_files, kStartMs, kStartMs + 16000, out, [&](double) { return ++calls < 2; });
    QCOMPARE(int(result.status), int(ExportResult::Status::Cancelled));
    QVERIFY(!QFile::exists(QString::fromStdString(out)));

    // A folder that cannot be written.
    const std::string locked = m_dir->file("locked/");
    QVERIFY(QDir().mkpath(QString::fromStdString(locked)));
    const std::function<void()> unlock = MakeFolderUnwritable(locked);
    if (unlock) {
        result = ExportClip(m_files, kStartMs, kStartMs + 1000, locked + "clip.avi");
        unlock();
        QCOMPARE(int(result.status), int(ExportResult::Status::CannotWrite));
        QVERIFY(!result.error.empty());
    }

    // A file gone from disk is a gap.
    std::vector<RecordingFile> files = m_files;
    files[0].path = m_dir->file("gone.avi");
    result = ExportClip(files, kStartMs, kStartMs + 5000, out);
    QCOMPARE(int(result.status), int(ExportResult::Status::Written));
    QCOMPARE(result.firstMs, files[1].startMs);
}

QTEST_GUILESS_MAIN(TestClipExporter)
#include "TestClipExporter.moc"
