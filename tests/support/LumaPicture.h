#pragma once

#include "motion/MotionDetector.h"

#include <opencv2/core/mat.hpp>

// The luma plane of a BGR frame as the recorder's YUV 4:2:0 picture holds it
// (BT.601, video range).
cv::Mat LumaOf(const cv::Mat& bgr);

// Feeds a BGR frame's luma to the detector.
MotionUpdate FeedBgr(MotionDetector& detector, const cv::Mat& bgr, int64_t timeMs);
