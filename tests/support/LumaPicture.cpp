/*
 * Converts BGR test frames to the luma plane that the motion detector takes.
 */
#include "LumaPicture.h"

#include <opencv2/imgproc.hpp>

cv::Mat LumaOf(const cv::Mat& bgr)
{
    cv::Mat yuv;
    cv::cvtColor(bgr, yuv, cv::COLOR_BGR2YUV_I420);
    // The I420 result stacks the Y plane, which has the frame's own row count, above the chroma
    // rows.
    return yuv.rowRange(0, bgr.rows);
}

MotionUpdate FeedBgr(MotionDetector& detector, const cv::Mat& bgr, int64_t timeMs)
{
    const cv::Mat luma = LumaOf(bgr);
    return detector.Feed(luma.data, luma.cols, luma.rows, int(luma.step[0]), timeMs);
}
