#pragma once

#include <opencv2/core/mat.hpp>

// What the vivid driver's 75% colour bars look like in a recorded 320x240
// frame: eight bars of equal width from left to right, white, yellow, cyan,
// green, magenta, red, blue, black.

// How many of the eight bars have their colour at their centre on row.
int VividBarsMatched(const cv::Mat& bgr, int row);

// First and last row of the picture in the blue bar's column (the red time
// label, which crosses it in a bottom bar, does not count); false when the
// column has no blue.
bool VividPictureRows(const cv::Mat& bgr, int& firstRow, int& lastRow);

// The time label's red pixels, not counting the columns of the red bar.
int VividLabelPixels(const cv::Mat& bgr);
