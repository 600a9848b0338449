#include "motion/MotionDetector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>

namespace {

constexpr int kCells = MotionDetector::kGridWidth * MotionDetector::kGridHeight;
// Differences in quarter grey levels, -255..255: whole levels would make the
// noise estimate jump between 1.5 and 3 on a noisy camera.
constexpr int kBinsPerLevel = 4;
constexpr int kZeroBin = 255 * kBinsPerLevel;
constexpr int kHistogramBins = 2 * kZeroBin + 1;
// Noise raises the cell threshold to this many standard deviations.
constexpr double kNoiseSigmas = 4.5;
// A still cell may wander this share of the threshold (noise) and stay still.
constexpr double kStillShare = 0.6;

// Smallest value whose cumulative count passes half of total.
int MedianBin(const std::array<int, kHistogramBins>& histogram, int total)
{
    int seen = 0;
    for (int bin = 0; bin < kHistogramBins; ++bin) {
        seen += histogram[bin];
        if (2 * seen > total)
            return bin;
    }
    return kHistogramBins - 1;
}

} // namespace

MotionDetector::MotionDetector(const MotionSettings& settings)
{
    Configure(settings);
}

void MotionDetector::Configure(const MotionSettings& settings)
{
    m_settings = settings;
    m_settings.sensitivity = ClampSensitivity(settings.sensitivity);
    m_thresholds = ThresholdsFor(m_settings.sensitivity);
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

    const cv::Mat picture(height, width, CV_8UC1, const_cast<uint8_t*>(luma), size_t(strideBytes));
    cv::resize(picture, m_small, cv::Size(kGridWidth, kGridHeight), 0, 0, cv::INTER_AREA);

    const int64_t sinceLastMs = timeMs - m_lastFrameMs;
    if (!m_background.empty() && (sinceLastMs < 0 || sinceLastMs > kResyncMs)) {
        // The clock was set, or the camera stalled: neither the background nor
        // a running event can be carried across.
        update.ended = Finish();
    }
    m_lastFrameMs = timeMs;
    if (m_background.empty()) {
        Learn(timeMs);
        m_changedFraction = 0;
        update.active = Active();
        return update;
    }
    return Step(Compare(timeMs, sinceLastMs), timeMs);
}

std::optional<MotionEvent> MotionDetector::Finish()
{
    std::optional<MotionEvent> ended = EndEvent();
    m_phase = Phase::Idle;
    Forget();
    return ended;
}

void MotionDetector::Learn(int64_t timeMs)
{
    m_background.resize(kCells);
    m_still.resize(kCells);
    m_stillSince.assign(kCells, timeMs);
    const uint8_t* cells = m_small.ptr<uint8_t>(0);
    for (int i = 0; i < kCells; ++i)
        m_background[i] = m_still[i] = cells[i];
}

void MotionDetector::Forget()
{
    m_background.clear();
    m_still.clear();
    m_stillSince.clear();
    m_changedFraction = 0;
}

MotionDetector::FrameMotion MotionDetector::Compare(int64_t timeMs, int64_t sinceLastMs)
{
    const uint8_t* cells = m_small.ptr<uint8_t>(0);

    // The brightness shift of the whole picture, and the noise around it.
    std::array<int, kHistogramBins> differences{};
    for (int i = 0; i < kCells; ++i) // both in 0..255: the bin is never negative
        ++differences[int((cells[i] - m_background[i] + 255.0f) * kBinsPerLevel + 0.5f)];
    const int shiftBin = MedianBin(differences, kCells);
    std::array<int, kHistogramBins> deviations{};
    for (int bin = 0; bin < kHistogramBins; ++bin)
        deviations[std::abs(bin - shiftBin)] += differences[bin];
    const double sigma = 1.4826 * MedianBin(deviations, kCells) / kBinsPerLevel;
    const double shift = double(shiftBin - kZeroBin) / kBinsPerLevel;
    const double threshold = std::max(m_thresholds.cellDelta, kNoiseSigmas * sigma);

    if (std::abs(shift) > threshold) {
        Learn(timeMs);
        m_changedFraction = 0;
        return FrameMotion::Still;
    }

    const double stillBand = kStillShare * threshold;
    const float follow = float(std::min(1.0, double(sinceLastMs) / kBackgroundTimeConstantMs));
    int changed = 0;
    for (int i = 0; i < kCells; ++i) {
        const float value = cells[i];
        if (std::abs(value - m_still[i]) > stillBand) {
            m_still[i] = value;
            m_stillSince[i] = timeMs;
        } else {
            // Follows the cell slowly, so that noise does not wake it.
            m_still[i] += 0.25f * (value - m_still[i]);
        }
        if (std::abs(value - m_background[i] - float(shift)) > threshold) {
            if (timeMs - m_stillSince[i] >= kStillMs)
                m_background[i] = std::clamp(value - float(shift), 0.0f, 255.0f); // lasting, not moving
            else
                ++changed;
        }
        m_background[i] += follow * (value - m_background[i]);
    }
    m_changedFraction = double(changed) / kCells;
    return m_changedFraction >= m_thresholds.changedFraction ? FrameMotion::Moving : FrameMotion::Still;
}

MotionUpdate MotionDetector::Step(FrameMotion motion, int64_t timeMs)
{
    MotionUpdate update;
    const bool moving = motion == FrameMotion::Moving;
    switch (m_phase) {
    case Phase::Idle:
        if (moving) {
            m_phase = Phase::Candidate;
            m_startMs = m_lastMovingMs = timeMs;
        }
        break;
    case Phase::Candidate:
        if (moving) {
            m_lastMovingMs = timeMs;
            if (timeMs - m_startMs >= kMinDurationMs) {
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
    return MotionEvent{m_startMs, m_lastMovingMs};
}
