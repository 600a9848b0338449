#include "VividPicture.h"

#include "RecordingChecks.h"

#include <opencv2/core.hpp>

#include <cstdlib>

namespace {

constexpr int kBars = 8;
// 75% of full scale, in B, G, R order.
const cv::Vec3b kBarColours[kBars] = {{191, 191, 191}, {0, 191, 191}, {191, 191, 0}, {0, 191, 0},
                                      {191, 0, 191},   {0, 0, 191},   {191, 0, 0},   {0, 0, 0}};
// Allows for the colour conversions and the compression on the way.
constexpr int kChannelTolerance = 45;

int BarWidth(const cv::Mat& bgr)
{
    return bgr.cols / kBars;
}

} // namespace

int VividBarsMatched(const cv::Mat& bgr, int row)
{
    if (bgr.type() != CV_8UC3 || row < 2 || row + 2 >= bgr.rows || bgr.cols < kBars * 8)
        return 0;
    int matched = 0;
    for (int bar = 0; bar < kBars; ++bar) {
        // The mean of a small patch, clear of the edges between bars.
        const int x = bar * BarWidth(bgr) + BarWidth(bgr) / 2;
        const cv::Scalar mean = cv::mean(bgr(cv::Rect(x - 3, row - 2, 7, 5)));
        bool same = true;
        for (int c = 0; c < 3; ++c)
            same = same && std::abs(mean[c] - kBarColours[bar][c]) <= kChannelTolerance;
        matched += same;
    }
    return matched;
}

bool VividPictureRows(const cv::Mat& bgr, int& firstRow, int& lastRow)
{
    if (bgr.type() != CV_8UC3 || bgr.cols < kBars * 8)
        return false;
    const int x = 6 * BarWidth(bgr) + BarWidth(bgr) * 3 / 4; // blue
    firstRow = lastRow = -1;
    for (int y = 0; y < bgr.rows; ++y) {
        const cv::Vec3b p = bgr.at<cv::Vec3b>(y, x);
        // Blue, not the red time label that crosses this column in the bottom bar.
        if (p[0] > 90) {
            if (firstRow < 0)
                firstRow = y;
            lastRow = y;
        }
    }
    return firstRow >= 0;
}

int VividLabelPixels(const cv::Mat& bgr)
{
    if (bgr.type() != CV_8UC3)
        return 0;
    cv::Mat masked = bgr.clone();
    const int red = 5 * BarWidth(bgr);
    // A margin for the bar's edges softened by compression.
    masked(cv::Rect(red - 5, 0, BarWidth(bgr) + 10, bgr.rows)).setTo(cv::Scalar(0, 0, 0));
    return RedLabelPixels(masked, 150, 100);
}
