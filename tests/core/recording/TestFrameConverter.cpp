// Pictures of any shape into the recording's 320x240 frame: scaled at their
// own aspect ratio and letterboxed, never stretched.
#include "recording/FrameConverter.h"

#include <QTest>

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
}

namespace {

// Wraps the Mat's pixels without copying them, so the Mat must outlive the Picture; the default
// sample aspect {1, 1} means square pixels.
Picture BgrPicture(const cv::Mat& bgr, AVRational sampleAspect = {1, 1})
{
    Picture picture;
    picture.format = AV_PIX_FMT_BGR24;
    picture.width = bgr.cols;
    picture.height = bgr.rows;
    picture.data[0] = bgr.data;
    // The row stride comes from the Mat's step rather than from cols * 3, so rows with padding are
    // still read correctly.
    picture.linesize[0] = int(bgr.step[0]);
    picture.sampleAspect = sampleAspect;
    return picture;
}

// The recording's frame of a picture, back as BGR.
cv::Mat Recorded(const Picture& picture)
{
    AVFrame* frame = av_frame_alloc();
    FrameConverter converter;
    PictureScaler scaler;
    cv::Mat bgr;
    // The short-circuit order matters: the 320x240 frame is prepared before Convert writes into
    // it. If any step fails, the result is an empty Mat, so the caller's size check fails instead
    // of reading garbage.
    if (!PrepareWritableFrame(frame, 320, 240) || !converter.Convert(picture, frame) || !scaler.ToBgr(frame, bgr))
        bgr.release();
    av_frame_free(&frame);
    return bgr;
}

// Bounding box of the bright pixels.
cv::Rect BrightBox(const cv::Mat& bgr)
{
    cv::Mat grey, mask;
    cv::cvtColor(bgr, grey, cv::COLOR_BGR2GRAY);
    // The threshold of 128 keeps the white disc (255) and drops both the grey background (70) and
    // the black bars.
    cv::threshold(grey, mask, 128, 255, cv::THRESH_BINARY);
    return cv::boundingRect(mask);
}

// First and last row that is not black.
std::pair<int, int> PictureRows(const cv::Mat& bgr)
{
    int first = -1, last = -1;
    for (int y = 0; y < bgr.rows; ++y) {
        // reshape(1) compares each channel on its own, so a row counts as picture if any channel
        // exceeds 40. That includes the grey 70 background but not the black bars.
        if (cv::countNonZero(bgr.row(y).reshape(1) > 40) > 0) {
            if (first < 0)
                first = y;
            last = y;
        }
    }
    // If every row is black, the result stays {-1, -1}.
    return {first, last};
}

} // namespace

class TestFrameConverter : public QObject
{
    Q_OBJECT

  private slots:
    void fitsAtTheOwnAspectRatio_data();
    void fitsAtTheOwnAspectRatio();
    void wideCircleStaysRound_data();
    void wideCircleStaysRound();
    void fullRangeBecomesTheRecordingsRange_data();
    void fullRangeBecomesTheRecordingsRange();
};

void TestFrameConverter::fitsAtTheOwnAspectRatio_data()
{
    QTest::addColumn<double>("aspect");
    QTest::addColumn<QRect>("expected");
    QTest::newRow("4:3 fills") << 4.0 / 3.0 << QRect(0, 0, 320, 240);
    // Worked example: 320 / (16/9) = 180 rows high, and (240 - 180) / 2 = 30 rows of bar above.
    QTest::newRow("16:9 between bars") << 16.0 / 9.0 << QRect(0, 30, 320, 180);
    QTest::newRow("square between side bars") << 1.0 << QRect(40, 0, 240, 240);
    // 240 * 9/16 = 135, which is rounded to the even 136; centring it gives (320 - 136) / 2 = 92.
    QTest::newRow("portrait phone") << 9.0 / 16.0 << QRect(92, 0, 136, 240);
    // 240 * 352/288 ≈ 293.3, so the width is 294. Centring would give x = 13, but the expected x
    // is 12 because it must be even.
    QTest::newRow("CIF without its pixel shape") << 352.0 / 288.0 << QRect(12, 0, 294, 240);
    // Exact fitting would leave a single 239-row picture with one-pixel bars; a ratio this close
    // to 4:3 is expected to fill the frame.
    QTest::newRow("a pixel off 4:3: no hairline bars") << 320.0 / 239.0 << QRect(0, 0, 320, 240);
    // An aspect of 0 stands for an unknown shape and is expected to fill the whole frame.
    QTest::newRow("unknown shape fills") << 0.0 << QRect(0, 0, 320, 240);
}

void TestFrameConverter::fitsAtTheOwnAspectRatio()
{
    QFETCH(double, aspect);
    QFETCH(QRect, expected);
    const FitRect fit = FitIntoFrame(aspect, 320, 240);
    QCOMPARE(QRect(fit.x, fit.y, fit.width, fit.height), expected);
    // Even, so that 4:2:0 chroma lines up with the picture.
    QVERIFY(fit.x % 2 == 0 && fit.y % 2 == 0 && fit.width % 2 == 0 && fit.height % 2 == 0);
}

void TestFrameConverter::wideCircleStaysRound_data()
{
    QTest::addColumn<QSize>("stored");     // the picture's pixels
    QTest::addColumn<QSize>("pixelShape"); // sample aspect ratio
    QTest::addColumn<int>("firstRow");     // where the picture lands
    QTest::addColumn<int>("lastRow");
    // The expected rows follow from a 16:9 fit: 30 + 180 - 1 = 209.
    QTest::newRow("1280x720 camera") << QSize(1280, 720) << QSize(1, 1) << 30 << 209;
    QTest::newRow("kernel test driver 320x180") << QSize(320, 180) << QSize(1, 1) << 30 << 209;
    QTest::newRow("4:3 camera") << QSize(640, 480) << QSize(1, 1) << 0 << 239;
    // Stored 4:3, shown 16:9: wide pixels.
    QTest::newRow("anamorphic stream") << QSize(480, 360) << QSize(4, 3) << 30 << 209;
}

// A circle, as a viewer of the camera sees it, is a circle in the recording.
void TestFrameConverter::wideCircleStaysRound()
{
    QFETCH(QSize, stored);
    QFETCH(QSize, pixelShape);
    QFETCH(int, firstRow);
    QFETCH(int, lastRow);
    // A dim grey picture with a white disc; in stored pixels the disc is an
    // ellipse when the pixels are not square.
    cv::Mat bgr(stored.height(), stored.width(), CV_8UC3, cv::Scalar(70, 70, 70));
    // The stored x radius is the y radius divided by the pixel width ratio, so the disc is round
    // once displayed. For the anamorphic row: 360 / 4 = 90 and 90 / (4/3) = 67.5, which lround
    // makes 68.
    const double pixel = double(pixelShape.width()) / pixelShape.height();
    const int radiusY = stored.height() / 4;
    cv::ellipse(bgr, cv::Point(stored.width() / 2, stored.height() / 2),
                cv::Size(int(std::lround(radiusY / pixel)), radiusY), 0, 0, 360, cv::Scalar(255, 255, 255),
                cv::FILLED);
    const cv::Mat recorded = Recorded(BgrPicture(bgr, {pixelShape.width(), pixelShape.height()}));
    QCOMPARE(recorded.size(), cv::Size(320, 240));

    const auto [first, last] = PictureRows(recorded);
    // A tolerance of one row allows for rounding at the picture's edges.
    QVERIFY2(std::abs(first - firstRow) <= 1 && std::abs(last - lastRow) <= 1,
             qPrintable(QString("picture rows %1-%2").arg(first).arg(last)));
    const cv::Rect disc = BrightBox(recorded);
    // A width and height within 2 pixels of each other counts as round; anything more means the
    // picture was stretched.
    QVERIFY2(std::abs(disc.width - disc.height) <= 2,
             qPrintable(QString("disc %1x%2: stretched").arg(disc.width).arg(disc.height)));
}

void TestFrameConverter::fullRangeBecomesTheRecordingsRange_data()
{
    QTest::addColumn<int>("format");
    QTest::addColumn<bool>("fullRange");
    QTest::addColumn<int>("luma");
    QTest::addColumn<int>("recordedLuma");
    // The YUVJ format implies full range even though fullRange is false. Full-range 255 maps to
    // video-range 16 + 219 = 235, and 0 maps to 16.
    QTest::newRow("JPEG white") << int(AV_PIX_FMT_YUVJ420P) << false << 255 << 235;
    QTest::newRow("JPEG black") << int(AV_PIX_FMT_YUVJ420P) << false << 0 << 16;
    QTest::newRow("full range said beside the format") << int(AV_PIX_FMT_YUV420P) << true << 255 << 235;
    QTest::newRow("video range stays") << int(AV_PIX_FMT_YUV420P) << false << 235 << 235;
}

void TestFrameConverter::fullRangeBecomesTheRecordingsRange()
{
    QFETCH(int, format);
    QFETCH(bool, fullRange);
    QFETCH(int, luma);
    QFETCH(int, recordedLuma);
    AVFrame* source = av_frame_alloc();
    source->format = format;
    source->width = 320;
    source->height = 240;
    // An alignment of 0 lets the library choose, so linesize may exceed the width. The fills
    // therefore use linesize times the plane's rows.
    QVERIFY(av_frame_get_buffer(source, 0) >= 0);
    memset(source->data[0], luma, size_t(source->linesize[0]) * 240);
    // The 4:2:0 chroma planes have 120 rows; 128 is neutral chroma, so only luma is tested.
    memset(source->data[1], 128, size_t(source->linesize[1]) * 120);
    memset(source->data[2], 128, size_t(source->linesize[2]) * 120);
    Picture picture;
    picture.format = AVPixelFormat(format);
    picture.width = 320;
    picture.height = 240;
    // Picture borrows the source planes, so the source frame is freed only after Convert has run.
    for (int i = 0; i < 3; ++i) {
        picture.data[i] = source->data[i];
        picture.linesize[i] = source->linesize[i];
    }
    picture.fullRange = fullRange;

    AVFrame* frame = av_frame_alloc();
    FrameConverter converter;
    QVERIFY(PrepareWritableFrame(frame, 320, 240) && converter.Convert(picture, frame));
    // Reads the luma at the centre pixel (160, 120) and allows ±1 for rounding.
    QVERIFY2(std::abs(frame->data[0][120 * frame->linesize[0] + 160] - recordedLuma) <= 1,
             qPrintable(QString::number(frame->data[0][120 * frame->linesize[0] + 160])));
    av_frame_free(&frame);
    av_frame_free(&source);
}

QTEST_GUILESS_MAIN(TestFrameConverter)
#include "TestFrameConverter.moc"
