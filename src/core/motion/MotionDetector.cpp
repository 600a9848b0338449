#include "motion/MotionDetector.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/video/background_segm.hpp>

#include <algorithm>
#include <cmath>

namespace {

// The background model's verdicts.
constexpr uint8_t kDiffers = 255;
// A pixel darker than its background by no more than this ratio (and no
// brighter) is taken for a shadow. The detector sees grey only, where a
// shadow and a dark object differ in nothing but how much they darken: OpenCV's
// default (down to half the brightness) hid every dark coat on a lit floor.
constexpr double kShadowRatio = 0.7;
// Light is compared on cells of this many work pixels a side.
constexpr int kCoarseCell = 8;
// The background's learning rate is at least this, per frame, right after it
// was learnt anew (1 / (kWarmFrames + frames since)): the first seconds teach
// it the foliage's and the water's back and forth quickly.
constexpr double kWarmFrames = 2;

cv::Ptr<cv::BackgroundSubtractor> MakeModel(BackgroundModel model, double varianceThreshold)
{
    if (model == BackgroundModel::Knn) {
        // KNN's threshold is a squared distance in grey levels: the same
        // number of standard deviations of a typical camera's noise (3 levels).
        cv::Ptr<cv::BackgroundSubtractorKNN> knn =
            cv::createBackgroundSubtractorKNN(500, float(varianceThreshold * 9.0), true);
        knn->setShadowThreshold(kShadowRatio);
        return knn;
    }
    cv::Ptr<cv::BackgroundSubtractorMOG2> mog2 =
        cv::createBackgroundSubtractorMOG2(500, varianceThreshold, true);
    // Compression noise: a mode never gets narrower than 3 grey levels, or a
    // still picture's modes shrink until every block edge's flicker differs.
    mog2->setVarMin(9);
    mog2->setShadowThreshold(kShadowRatio);
    return mog2;
}

} // namespace

MotionDetector::MotionDetector(const MotionSettings& settings, BackgroundModel model) : m_model(model)
{
    Configure(settings);
}

MotionDetector::~MotionDetector() = default;
MotionDetector::MotionDetector(MotionDetector&&) noexcept = default;
MotionDetector& MotionDetector::operator=(MotionDetector&&) noexcept = default;

void MotionDetector::Configure(const MotionSettings& settings)
{
    const bool thresholdChanged = ClampSensitivity(settings.sensitivity) != m_settings.sensitivity;
    m_settings = settings;
    m_settings.sensitivity = ClampSensitivity(settings.sensitivity);
    m_settings.minObjectPermille = std::clamp(settings.minObjectPermille, MotionSettings::kMinObjectPermille,
                                              MotionSettings::kMaxObjectPermille);
    m_thresholds = ThresholdsFor(m_settings.sensitivity);
    BuildAreaMask();
    if (thresholdChanged && m_background) {
        if (auto mog2 = m_background.dynamicCast<cv::BackgroundSubtractorMOG2>())
            mog2->setVarThreshold(m_thresholds.varianceThreshold);
        else if (auto knn = m_background.dynamicCast<cv::BackgroundSubtractorKNN>())
            knn->setDist2Threshold(m_thresholds.varianceThreshold * 9.0);
    }
}

void MotionDetector::BuildAreaMask()
{
    m_areaMask.create(kWorkHeight, kWorkWidth, CV_8UC1);
    const int cellWidth = kWorkWidth / DetectionArea::kColumns;
    const int cellHeight = kWorkHeight / DetectionArea::kRows;
    for (int row = 0; row < DetectionArea::kRows; ++row)
        for (int column = 0; column < DetectionArea::kColumns; ++column)
            m_areaMask(cv::Rect(column * cellWidth, row * cellHeight, cellWidth, cellHeight))
                .setTo(m_settings.area.Watched(column, row) ? 255 : 0);
    m_watchedPixels = cv::countNonZero(m_areaMask);
}

MotionUpdate MotionDetector::Feed(const uint8_t* luma, int width, int height, int strideBytes, int64_t timeMs)
{
    MotionUpdate update;
    if (m_settings.detection == MotionDetection::Off) {
        update.ended = Finish();
        return update;
    }
    if (!luma || width <= 0 || height <= 0 || strideBytes < width) {
        update.active = Active();
        return update;
    }

    const int64_t sinceLastMs = timeMs - m_lastFrameMs;
    if (m_background && sinceLastMs >= 0 && sinceLastMs < kFrameIntervalMs) {
        update.active = Active();
        return update;
    }
    const cv::Mat picture(height, width, CV_8UC1, const_cast<uint8_t*>(luma), size_t(strideBytes));
    cv::resize(picture, m_small, cv::Size(kWorkWidth, kWorkHeight), 0, 0, cv::INTER_AREA);

    if (m_background && (sinceLastMs < 0 || sinceLastMs > kResyncMs)) {
        // The clock was set, or the camera stalled: neither the background nor
        // a running event can be carried across.
        update.ended = Finish();
    }
    m_lastFrameMs = timeMs;
    if (!m_background) {
        Relearn(timeMs);
        update.active = Active();
        return update;
    }
    if (LightChanged(sinceLastMs)) {
        Relearn(timeMs);
        return Step(false, timeMs);
    }
    const bool moving = Segment(timeMs, sinceLastMs);
    return Step(moving, timeMs);
}

std::optional<MotionEvent> MotionDetector::Finish()
{
    std::optional<MotionEvent> ended = EndEvent();
    m_phase = Phase::Idle;
    m_personSeen = false;
    Forget();
    return ended;
}

void MotionDetector::Relearn(int64_t timeMs)
{
    // KNN's sample schedule has no use for a learning rate of 0 or 1 (both
    // give it infinite or zero update periods): it is made anew and left to
    // its own learning rate, without the selective update.
    if (!m_background || m_model == BackgroundModel::Knn)
        m_background = MakeModel(m_model, m_thresholds.varianceThreshold);
    // A learning rate of 1 starts every pixel's model afresh from this frame.
    m_background->apply(m_small, m_foreground, m_model == BackgroundModel::Knn ? -1.0 : 1.0);
    m_small.copyTo(m_lastBackground);
    m_differingMs = cv::Mat::zeros(kWorkHeight, kWorkWidth, CV_32FC1);
    cv::resize(m_small, m_coarseNow, cv::Size(kWorkWidth / kCoarseCell, kWorkHeight / kCoarseCell), 0, 0,
               cv::INTER_AREA);
    m_coarseNow.convertTo(m_coarse, CV_32F);
    m_relearntMs = timeMs;
    m_framesSinceRelearn = 0;
    m_foregroundShare = 0;
    m_frameMoving = false;
    m_objects.clear();
}

void MotionDetector::Forget()
{
    m_background.release();
    m_foregroundShare = 0;
    m_frameMoving = false;
    m_objects.clear();
}

bool MotionDetector::LightChanged(int64_t sinceLastMs)
{
    cv::resize(m_small, m_coarseNow, m_coarse.size(), 0, 0, cv::INTER_AREA);
    cv::Mat now;
    m_coarseNow.convertTo(now, CV_32F);
    // The median ratio: moving objects cover a minority of the cells.
    std::vector<float> ratios;
    ratios.reserve(now.total());
    const float* reference = m_coarse.ptr<float>(0);
    const float* current = now.ptr<float>(0);
    for (size_t i = 0; i < now.total(); ++i)
        if (reference[i] >= 12 && reference[i] <= 243) // black and burnt-out cells say nothing of the light
            ratios.push_back(std::log((current[i] + 1) / (reference[i] + 1)));
    bool changed = false;
    if (ratios.size() >= now.total() / 4) {
        std::nth_element(ratios.begin(), ratios.begin() + ratios.size() / 2, ratios.end());
        changed = std::abs(ratios[ratios.size() / 2]) > kLightChangeLogRatio;
    }
    // The reference follows the picture as the background does.
    const double rate = std::min(1.0, double(sinceLastMs) / kBackgroundTauMs);
    cv::accumulateWeighted(now, m_coarse, rate);
    return changed;
}

bool MotionDetector::Segment(int64_t timeMs, int64_t sinceLastMs)
{
    ++m_framesSinceRelearn;
    m_background->apply(m_small, m_foreground, m_model == BackgroundModel::Knn ? -1.0 : 0.0);

    cv::Mat differs = m_foreground == kDiffers; // shadows are not objects
    const int differing = cv::countNonZero(differs & m_areaMask);
    m_foregroundShare = m_watchedPixels ? double(differing) / m_watchedPixels : 0.0;
    // (KNN marks much of the picture in its first frames: not a change.)
    const bool knnLearning = m_model == BackgroundModel::Knn && timeMs - m_relearntMs < kSettleMs;
    if (m_foregroundShare > kGlobalChangeShare && !knnLearning) {
        // Most of the picture changed at once: the light, or the camera moved.
        Relearn(timeMs);
        return false;
    }

    static const cv::Mat speck = cv::getStructuringElement(cv::MORPH_RECT, cv::Size(3, 3));
    static const cv::Mat gap = cv::getStructuringElement(cv::MORPH_ELLIPSE, cv::Size(5, 5));
    cv::morphologyEx(differs, m_objectsMask, cv::MORPH_OPEN, speck);
    cv::morphologyEx(m_objectsMask, m_objectsMask, cv::MORPH_CLOSE, gap);

    // How long each pixel has differed; the background learns from the frame
    // except where something stands.
    cv::Mat still;
    cv::bitwise_not(m_objectsMask, still);
    m_differingMs.setTo(0, still);
    cv::add(m_differingMs, cv::Scalar(double(sinceLastMs)), m_differingMs, m_objectsMask);
    Learn(sinceLastMs);

    m_objectsMask &= m_areaMask;
    cv::Mat labels, stats, centroids;
    const int count = cv::connectedComponentsWithStats(m_objectsMask, labels, stats, centroids, 8, CV_32S);
    const double minArea = std::max(4.0, m_settings.minObjectPermille * m_thresholds.objectScale / 1000.0 *
                                             kWorkWidth * kWorkHeight);
    m_objects.clear();
    for (int label = 1; label < count; ++label) {
        if (stats.at<int>(label, cv::CC_STAT_AREA) < minArea)
            continue;
        m_objects.emplace_back(float(stats.at<int>(label, cv::CC_STAT_LEFT)) / kWorkWidth,
                               float(stats.at<int>(label, cv::CC_STAT_TOP)) / kWorkHeight,
                               float(stats.at<int>(label, cv::CC_STAT_WIDTH)) / kWorkWidth,
                               float(stats.at<int>(label, cv::CC_STAT_HEIGHT)) / kWorkHeight);
    }
    m_frameMoving = !m_objects.empty() && timeMs - m_relearntMs >= kSettleMs;
    return m_frameMoving;
}

void MotionDetector::Learn(int64_t sinceLastMs)
{
    // Pixels that match the background keep its latest value, for standing
    // objects to be painted over with.
    cv::Mat matching = m_foreground != kDiffers;
    m_small.copyTo(m_lastBackground, matching);

    const cv::Mat standing = (m_differingMs >= float(kProtectAfterMs)) & (m_differingMs < float(kAbsorbMs));
    m_small.copyTo(m_learnFrame);
    m_lastBackground.copyTo(m_learnFrame, standing);

    const double rate =
        std::max(double(sinceLastMs) / kBackgroundTauMs, 1.0 / (kWarmFrames + m_framesSinceRelearn));
    cv::Mat ignored;
    m_background->apply(m_learnFrame, ignored, std::min(1.0, rate));
}

MotionUpdate MotionDetector::Step(bool moving, int64_t timeMs)
{
    MotionUpdate update;
    switch (m_phase) {
    case Phase::Idle:
        if (moving) {
            m_phase = Phase::Candidate;
            m_startMs = m_lastMovingMs = timeMs;
            m_personSeen = false;
            m_lastPersonCheckMs = timeMs - kPersonCheckIntervalMs;
        }
        break;
    case Phase::Candidate:
        if (moving) {
            m_lastMovingMs = timeMs;
            if (timeMs - m_startMs >= m_thresholds.minDurationMs) {
                m_phase = Phase::Running;
                update.startedMs = m_startMs;
            }
        } else if (timeMs - m_lastMovingMs > kGapMs) {
            m_phase = Phase::Idle;
        }
        break;
    case Phase::Running:
        if (moving) {
            m_lastMovingMs = timeMs;
        } else if (timeMs - m_lastMovingMs > kHoldMs) {
            update.ended = EndEvent();
            m_phase = Phase::Idle;
        }
        break;
    }
    update.active = Active();
    return update;
}

std::optional<MotionEvent> MotionDetector::EndEvent()
{
    if (m_phase != Phase::Running)
        return std::nullopt;
    return MotionEvent{m_startMs, m_lastMovingMs, m_personSeen};
}

bool MotionDetector::WantsPersonCheck(int64_t timeMs) const
{
    return m_phase != Phase::Idle && !m_personSeen && m_frameMoving && !m_objects.empty() &&
           timeMs - m_lastPersonCheckMs >= kPersonCheckIntervalMs;
}

bool MotionDetector::CheckPerson(const cv::Mat& grey, int64_t timeMs)
{
    m_lastPersonCheckMs = timeMs;
    if (!m_people)
        m_people = std::make_unique<PersonDetector>();
    const bool seen = m_people->Find(grey, m_objects);
    if (seen && m_phase != Phase::Idle)
        m_personSeen = true;
    return seen;
}
