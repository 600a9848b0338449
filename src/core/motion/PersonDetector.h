#pragma once

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <memory>
#include <vector>

namespace cv {
struct HOGDescriptor;
}

// Looks for upright people in parts of a picture with OpenCV's built-in HOG
// people detector (a linear SVM over gradient histograms of a 64 x 128
// window). Only the parts where something moves are searched, each scaled so
// that a person filling its height fits the window, which keeps a look at a
// full-size picture to a few milliseconds.
class PersonDetector
{
  public:
    // Detections scoring below this (the SVM's margin) are not taken: the
    // built-in model's default of 0 finds a "person" in many a bush and
    // doorframe.
    static constexpr double kMinScore = 0.5;

    PersonDetector();
    ~PersonDetector();

    // grey: the picture, 8 bits; regions: parts of it (0..1 both ways) where
    // something moves. True when a person is seen in one of them.
    bool Find(const cv::Mat& grey, const std::vector<cv::Rect2f>& regions);

  private:
    std::unique_ptr<cv::HOGDescriptor> m_hog;
};
