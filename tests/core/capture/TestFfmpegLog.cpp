// What of FFmpeg's chatter about a broken stream reaches the log.
#include "capture/FfmpegLog.h"

#include <QtTest>

class TestFfmpegLog : public QObject
{
    Q_OBJECT

  private slots:
    void repeatsAreHeldBack();
    void eachCameraHasAFewLinesAMinute();
};

void TestFfmpegLog::repeatsAreHeldBack()
{
    RepeatFilter filter;
    int64_t repeats = -1;
    QVERIFY(filter.Pass("cam 1", "[mjpeg @ 0x55d0a1] corrupt MCU at 12x7", 0, &repeats));
    QCOMPARE(repeats, int64_t(0));
    // The same message from another open (another address), other numbers.
    QVERIFY(!filter.Pass("cam 1", "[mjpeg @ 0x61ff20] corrupt MCU at 3x9", 1000, &repeats));
    QVERIFY(!filter.Pass("cam 1", "[mjpeg @ 0x61ff20] corrupt MCU at 33x19", 2000, &repeats));
    // Another camera's is its own.
    QVERIFY(filter.Pass("cam 2", "[mjpeg @ 0x61ff20] corrupt MCU at 3x9", 2000, &repeats));
    // A minute later it is written again, telling what was held back.
    QVERIFY(filter.Pass("cam 1", "[mjpeg @ 0x7aa] corrupt MCU at 1x1", 61000, &repeats));
    QCOMPARE(repeats, int64_t(2));
}

void TestFfmpegLog::eachCameraHasAFewLinesAMinute()
{
    RepeatFilter filter;
    int64_t repeats = 0;
    int written = 0;
    // A stream of random bytes: a new complaint every frame for a minute.
    const char* kinds[] = {
        "bits %d is invalid",       "dqt: len %d is too large",    "unsupported coding type (c%d)",
        "No JPEG data found",       "huffman table decode error",  "invalid id %d",
        "Found EOI before any SOF", "Picture size %dx7 is invalid"};
    for (int frame = 0; frame < 1500; ++frame) {
        const QString text = QString::fromLatin1(kinds[frame % 8]).replace("%d", QString::number(frame));
        written += filter.Pass("cam 1", text.toStdString(), frame * 40, &repeats) ? 1 : 0;
    }
    QCOMPARE(written, RepeatFilter::kLinesPerSubject);
    QVERIFY(filter.Pass("cam 1", "No JPEG data found", 61000, &repeats));
    QCOMPARE(repeats, int64_t(1500 - RepeatFilter::kLinesPerSubject));
}

QTEST_GUILESS_MAIN(TestFfmpegLog)
#include "TestFfmpegLog.moc"
