/*
 * Produces the date-and-time label and burns it into frames. DrawTimeLabel draws it on a BGR image
 * with putText. TimeLabel::Draw stamps it onto YUV 4:2:0 frames. Render draws the text once into a
 * mask of the frame's size and records horizontal runs of its pixels for the luma plane and for
 * the half-size chroma grid. Draw re-renders only when the text or frame size changes; otherwise
 * it fills the cached runs with fixed red Y, U and V values.
 */
#include "recording/TimeLabel.h"

#include "app/LocalTime.h"

#include <opencv2/imgproc.hpp>

extern "C" {
#include <libavutil/frame.h>
}

#include <algorithm>
#include <cstring>
#include <ctime>

namespace {

const cv::Point kOrigin(5, 235);
constexpr int kFont = cv::FONT_HERSHEY_DUPLEX;
constexpr double kScale = 0.800000011920929; // the single-precision 0.8
constexpr int kThickness = 1;

// Pure red (BGR 0, 0, 255) in limited-range BT.601 YUV, as the encoder's
// conversion of a BGR label gives it.
constexpr uint8_t kRedY = 81;
constexpr uint8_t kRedU = 90;
constexpr uint8_t kRedV = 240;

} // namespace

std::string FormatLabelTime(time_t when)
{
    return FormatLocalTime(when, "%Y-%m-%d %H:%M:%S");
}

void DrawTimeLabel(cv::Mat& frame, const std::string& text)
{
    cv::putText(frame, text, kOrigin, kFont, kScale, cv::Scalar(0, 0, 255), kThickness, cv::LINE_8);
}

void TimeLabel::Render(const std::string& text, int width, int height)
{
    cv::Mat mask = cv::Mat::zeros(height, width, CV_8UC1);
    // A picture larger than 320 x 240 gets the same label grown with its
    // height, in the same corner, so it stays as legible as on the small one.
    const double grow = height > 240 ? height / 240.0 : 1.0;
    // For height 480, grow is 2: the origin is (10, 470), the scale 1.6 and the thickness 2. At a
    // height of 240 or less, the fixed origin and scale are kept.
    const cv::Point origin(int(kOrigin.x * grow), height - int((240 - kOrigin.y) * grow));
    cv::putText(mask, text, height > 240 ? origin : kOrigin, kFont, kScale * grow, cv::Scalar(255),
                std::max(kThickness, int(grow)), cv::LINE_8);
    // Odd sizes round up: a width of 321 gives 161 chroma columns, so the last pixel column still
    // has a chroma sample.
    cv::Mat chroma = cv::Mat::zeros((height + 1) / 2, (width + 1) / 2, CV_8UC1);
    m_lumaRuns.clear();
    m_chromaRuns.clear();
    for (int y = 0; y < height; ++y) {
        const uint8_t* row = mask.ptr<uint8_t>(y);
        for (int x = 0; x < width;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            // Each text pixel marks the chroma sample of the 2 x 2 block it lies in, at (x / 2, y
            // / 2).
            while (x < width && row[x])
                chroma.at<uint8_t>(y / 2, x++ / 2) = 1;
            m_lumaRuns.push_back({y, start, x - start});
        }
    }
    // Chroma runs are collected only after every luma row is done, so marks from both rows of a
    // block merge into one run.
    for (int y = 0; y < chroma.rows; ++y) {
        const uint8_t* row = chroma.ptr<uint8_t>(y);
        for (int x = 0; x < chroma.cols;) {
            if (!row[x]) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < chroma.cols && row[x])
                ++x;
            m_chromaRuns.push_back({y, start, x - start});
        }
    }
    m_text = text;
    m_width = width;
    m_height = height;
}

void TimeLabel::Draw(AVFrame* yuv, const std::string& text)
{
    if (!yuv || !yuv->data[0] || yuv->width < 1 || yuv->height < 1)
        return;
    // Render runs only when the text or the frame size changes, about once a second.
    if (text != m_text || yuv->width != m_width || yuv->height != m_height)
        Render(text, yuv->width, yuv->height);
    for (const Run& run : m_lumaRuns)
        std::memset(yuv->data[0] + size_t(run.y) * yuv->linesize[0] + run.x, kRedY, size_t(run.length));
    // U and V share one set of runs, since both planes have the same half size in 4:2:0.
    for (const Run& run : m_chromaRuns) {
        std::memset(yuv->data[1] + size_t(run.y) * yuv->linesize[1] + run.x, kRedU, size_t(run.length));
        std::memset(yuv->data[2] + size_t(run.y) * yuv->linesize[2] + run.x, kRedV, size_t(run.length));
    }
}
