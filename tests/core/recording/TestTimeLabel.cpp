// The time label drawn straight on the recording's YUV picture looks like the
// one drawn in BGR: the same red text in the same place, nothing else touched.
#include "recording/FrameConverter.h"
#include "recording/TimeLabel.h"

#include "RecordingChecks.h"

#include <QTest>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
}

class TestTimeLabel : public QObject
{
    Q_OBJECT

  private slots:
    void matchesTheBgrLabel();
    void followsItsText();
};

namespace {

// A mid-grey YUV picture with the label drawn on it, back as BGR.
cv::Mat LabelledGrey(TimeLabel& label, const std::string& text)
{
    AVFrame* frame = av_frame_alloc();
    PrepareWritableFrame(frame, 320, 240);
    for (int plane = 0; plane < 3; ++plane)
        memset(frame->data[plane], plane == 0 ? 126 : 128, size_t(frame->linesize[plane]) * (plane ? 120 : 240));
    label.Draw(frame, text);
    PictureScaler scaler;
    cv::Mat bgr;
    scaler.ToBgr(frame, bgr);
    av_frame_free(&frame);
    return bgr;
}

cv::Mat RedMask(const cv::Mat& bgr)
{
    cv::Mat mask(bgr.size(), CV_8UC1, cv::Scalar(0));
    for (int y = 0; y < bgr.rows; ++y)
        for (int x = 0; x < bgr.cols; ++x) {
            const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
            mask.at<uint8_t>(y, x) = p[2] > 170 && p[1] < 90 && p[0] < 90 ? 255 : 0;
        }
    return mask;
}

} // namespace

void TestTimeLabel::matchesTheBgrLabel()
{
    const std::string text = "2026-12-12 14:02:11";
    TimeLabel label;
    const cv::Mat drawn = LabelledGrey(label, text);
    cv::Mat reference(240, 320, CV_8UC3, cv::Scalar(128, 128, 128));
    DrawTimeLabel(reference, text);

    const cv::Mat ours = RedMask(drawn);
    const cv::Mat theirs = RedMask(reference);
    const int wanted = cv::countNonZero(theirs);
    QVERIFY(wanted > 300);
    // Every pixel of the reference label is red here too.
    cv::Mat both;
    cv::bitwise_and(ours, theirs, both);
    QVERIFY2(cv::countNonZero(both) >= wanted * 95 / 100,
             qPrintable(QString("%1 of %2").arg(cv::countNonZero(both)).arg(wanted)));
    // And the picture is untouched away from the label.
    const cv::Mat above = drawn(cv::Rect(0, 0, 320, 200));
    cv::Mat greyness;
    cv::absdiff(above, cv::Scalar(128, 128, 128), greyness);
    double worst = 0;
    cv::minMaxLoc(greyness.reshape(1), nullptr, &worst);
    QVERIFY2(worst <= 3, qPrintable(QString::number(worst)));
    QVERIFY(RedLabelPixels(drawn) > 300);
}

void TestTimeLabel::followsItsText()
{
    TimeLabel label;
    const cv::Mat first = RedMask(LabelledGrey(label, "2026-12-12 14:02:11"));
    const cv::Mat second = RedMask(LabelledGrey(label, "2026-12-12 14:02:18"));
    cv::Mat changed;
    cv::bitwise_xor(first, second, changed);
    // Only the last digit's place differs.
    const cv::Rect where = cv::boundingRect(changed);
    QVERIFY(!where.empty());
    QVERIFY2(where.x > 250, qPrintable(QString("changes from x = %1").arg(where.x)));
}

QTEST_GUILESS_MAIN(TestTimeLabel)
#include "TestTimeLabel.moc"
