#include "motion/PersonDetector.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/objdetect.hpp>

#include <algorithm>
#include <cmath>

namespace {

// Room left around a moving region: the detector needs the outline of the
// whole body, and motion often covers only the moving limbs.
constexpr double kMarginShare = 0.25;
// A region is scaled so that its height is this many pixels: a person as tall
// as the region fills the 128-pixel window with the margin around it.
constexpr int kSearchHeight = 176;
// Regions are not shrunk below the window, nor enlarged beyond this factor
// (a region of a few pixels holds no recognisable person).
constexpr double kMaxEnlargement = 4.0;

} // namespace

PersonDetector::PersonDetector() : m_hog(std::make_unique<cv::HOGDescriptor>())
{
    m_hog->setSVMDetector(cv::HOGDescriptor::getDefaultPeopleDetector());
}

PersonDetector::~PersonDetector() = default;

bool PersonDetector::Find(const cv::Mat& grey, const std::vector<cv::Rect2f>& regions)
{
    if (grey.empty() || grey.type() != CV_8UC1)
        return false;
    const cv::Rect whole(0, 0, grey.cols, grey.rows);
    for (const cv::Rect2f& region : regions) {
        // A person is taller than wide: search a box at least half as wide as tall.
        double width = region.width * grey.cols, height = region.height * grey.rows;
        double centreX = (region.x + region.width / 2) * grey.cols;
        const double top = region.y * grey.rows;
        height = std::max(height, width * 1.5);
        width = std::max(width, height / 2);
        const cv::Rect box = cv::Rect(int(std::lround(centreX - width / 2 - kMarginShare * width)),
                                      int(std::lround(top - kMarginShare * height)),
                                      int(std::lround(width * (1 + 2 * kMarginShare))),
                                      int(std::lround(height * (1 + 2 * kMarginShare)))) &
                             whole;
        if (box.width < 8 || box.height < 16)
            continue;
        const double scale = std::min(kMaxEnlargement, double(kSearchHeight) / box.height);
        cv::Mat part;
        cv::resize(grey(box), part, cv::Size(), scale, scale, scale < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
        if (part.cols < m_hog->winSize.width || part.rows < m_hog->winSize.height)
            cv::copyMakeBorder(part, part, 0, std::max(0, m_hog->winSize.height - part.rows), 0,
                               std::max(0, m_hog->winSize.width - part.cols), cv::BORDER_REPLICATE);
        std::vector<cv::Rect> found;
        std::vector<double> weights;
        m_hog->detectMultiScale(part, found, weights, 0, cv::Size(8, 8), cv::Size(), 1.1, 2);
        for (double weight : weights)
            if (weight >= kMinScore)
                return true;
    }
    return false;
}
