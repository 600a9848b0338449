#pragma once

// The motion detector as it was before it was rebuilt on OpenCV's background
// subtractor: an 80 x 60 grid of cell averages against a background with a
// 1 s time constant. Kept here, and only here, so that bench_motion can print
// the figures before and after side by side on the same clips.

#include "motion/MotionDetector.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

struct GridThresholds
{
    double cellDelta = 0;
    double changedFraction = 0;
};

inline GridThresholds GridThresholdsFor(int sensitivity)
{
    const double position = double(ClampSensitivity(sensitivity) - MotionSettings::kMinSensitivity) /
                            (MotionSettings::kMaxSensitivity - MotionSettings::kMinSensitivity);
    auto between = [position](double least, double most) { return least * std::pow(most / least, position); };
    GridThresholds thresholds;
    thresholds.cellDelta = between(40.0, 6.0);
    thresholds.changedFraction = between(0.04, 0.004);
    return thresholds;
}

// Finds motion in one camera's pictures.
//
// Works on an 80 x 60 grey copy of each picture (cell = area average of the
// luma), against a background that follows the picture with a time constant of
// about a second. Per frame:
//  - the whole picture's brightness shift against the background (median of
//    the cell differences) is taken out, and the noise (their median absolute
//    deviation) raises the cell threshold on a noisy picture;
//  - a cell has changed when it differs from the background by more than the
//    threshold; a cell that has changed but then stays still for kStillMs is
//    taken into the background: the time label's new digits, an object put
//    down, the tail of a brightness ramp;
//  - a brightness shift of more than the cell threshold is light changing
//    faster than the background follows (lights switched, a flickering lamp,
//    quick auto exposure): the background is learnt anew from this frame,
//    which counts as still;
//  - the frame moves when at least the changed fraction of cells has changed.
// An event starts once frames have moved for kMinDurationMs (gaps up to kGapMs
// allowed), with its start at the first of them, and ends after kHoldMs
// without moving frames, with its end at the last moving frame.
//
// All timing comes from the frame times; the detector reads no clock. A frame
// time that goes back, or jumps ahead by more than kResyncMs, ends a running
// event and starts the background again. Not thread-safe: each camera's thread
// owns its detector.
class GridMotionDetector
{
  public:
    static constexpr int kGridWidth = 80;
    static constexpr int kGridHeight = 60;
    static constexpr int64_t kMinDurationMs = 1000;
    static constexpr int64_t kGapMs = 300;
    static constexpr int64_t kHoldMs = 2000;
    static constexpr int64_t kStillMs = 500;
    static constexpr int64_t kBackgroundTimeConstantMs = 1000;
    static constexpr int64_t kResyncMs = 5000;

    explicit GridMotionDetector(const MotionSettings& settings = {});

    // Takes new settings from the next frame on. Detection switched off ends a
    // running event with the next Feed.
    void Configure(const MotionSettings& settings);
    const MotionSettings& Settings() const { return m_settings; }

    // One picture: the luma plane (8 bits a pixel, rows strideBytes apart) and
    // its capture time. Any size; a picture that cannot be read (null, empty,
    // stride below width) changes nothing.
    MotionUpdate Feed(const uint8_t* luma, int width, int height, int strideBytes, int64_t timeMs);

    // The camera has stopped: ends a running event (at its last moving frame)
    // and forgets the background. A motion not yet confirmed is dropped.
    std::optional<MotionEvent> Finish();

    bool Active() const { return m_phase == Phase::Running; }
    // Share of cells that counted as changed in the last frame (0 for a change of light).
    double ChangedFraction() const { return m_changedFraction; }

  private:
    enum class Phase
    {
        Idle,
        Candidate, // moving, but not yet for kMinDurationMs
        Running,
    };
    enum class FrameMotion
    {
        Still,
        Moving,
    };

    void Learn(int64_t timeMs);
    FrameMotion Compare(int64_t timeMs, int64_t sinceLastMs);
    MotionUpdate Step(FrameMotion motion, int64_t timeMs);
    std::optional<MotionEvent> EndEvent();
    void Forget();

    MotionSettings m_settings;
    GridThresholds m_thresholds;

    cv::Mat m_small;                   // this frame, kGridWidth x kGridHeight, 8 bits
    std::vector<float> m_background;   // empty until the first frame
    std::vector<float> m_still;        // per cell: value while it stays still
    std::vector<int64_t> m_stillSince; // per cell: time it last moved
    int64_t m_lastFrameMs = 0;
    double m_changedFraction = 0;

    Phase m_phase = Phase::Idle;
    int64_t m_startMs = 0;      // first moving frame of the candidate or event
    int64_t m_lastMovingMs = 0; // last moving frame
};

namespace grid_detail {

constexpr int kCells = GridMotionDetector::kGridWidth * GridMotionDetector::kGridHeight;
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
inline int MedianBin(const std::array<int, kHistogramBins>& histogram, int total)
{
    int seen = 0;
    for (int bin = 0; bin < kHistogramBins; ++bin) {
        seen += histogram[bin];
        if (2 * seen > total)
            return bin;
    }
    return kHistogramBins - 1;
}

} // namespace grid_detail

inline GridMotionDetector::GridMotionDetector(const MotionSettings& settings)
{
    Configure(settings);
}

inline void GridMotionDetector::Configure(const MotionSettings& settings)
{
    m_settings = settings;
    m_settings.sensitivity = ClampSensitivity(settings.sensitivity);
    m_thresholds = GridThresholdsFor(m_settings.sensitivity);
}

inline MotionUpdate GridMotionDetector::Feed(const uint8_t* luma, int width, int height, int strideBytes,
                                             int64_t timeMs)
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

inline std::optional<MotionEvent> GridMotionDetector::Finish()
{
    std::optional<MotionEvent> ended = EndEvent();
    m_phase = Phase::Idle;
    Forget();
    return ended;
}

inline void GridMotionDetector::Learn(int64_t timeMs)
{
    m_background.resize(grid_detail::kCells);
    m_still.resize(grid_detail::kCells);
    m_stillSince.assign(grid_detail::kCells, timeMs);
    const uint8_t* cells = m_small.ptr<uint8_t>(0);
    for (int i = 0; i < grid_detail::kCells; ++i)
        m_background[i] = m_still[i] = cells[i];
}

inline void GridMotionDetector::Forget()
{
    m_background.clear();
    m_still.clear();
    m_stillSince.clear();
    m_changedFraction = 0;
}

inline GridMotionDetector::FrameMotion GridMotionDetector::Compare(int64_t timeMs, int64_t sinceLastMs)
{
    const uint8_t* cells = m_small.ptr<uint8_t>(0);

    // The brightness shift of the whole picture, and the noise around it.
    std::array<int, grid_detail::kHistogramBins> differences{};
    for (int i = 0; i < grid_detail::kCells; ++i) // both in 0..255: the bin is never negative
        ++differences[int((cells[i] - m_background[i] + 255.0f) * grid_detail::kBinsPerLevel + 0.5f)];
    const int shiftBin = grid_detail::MedianBin(differences, grid_detail::kCells);
    std::array<int, grid_detail::kHistogramBins> deviations{};
    for (int bin = 0; bin < grid_detail::kHistogramBins; ++bin)
        deviations[std::abs(bin - shiftBin)] += differences[bin];
    const double sigma =
        1.4826 * grid_detail::MedianBin(deviations, grid_detail::kCells) / grid_detail::kBinsPerLevel;
    const double shift = double(shiftBin - grid_detail::kZeroBin) / grid_detail::kBinsPerLevel;
    const double threshold = std::max(m_thresholds.cellDelta, grid_detail::kNoiseSigmas * sigma);

    if (std::abs(shift) > threshold) {
        Learn(timeMs);
        m_changedFraction = 0;
        return FrameMotion::Still;
    }

    const double stillBand = grid_detail::kStillShare * threshold;
    const float follow = float(std::min(1.0, double(sinceLastMs) / kBackgroundTimeConstantMs));
    int changed = 0;
    for (int i = 0; i < grid_detail::kCells; ++i) {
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
    m_changedFraction = double(changed) / grid_detail::kCells;
    return m_changedFraction >= m_thresholds.changedFraction ? FrameMotion::Moving : FrameMotion::Still;
}

inline MotionUpdate GridMotionDetector::Step(FrameMotion motion, int64_t timeMs)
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

inline std::optional<MotionEvent> GridMotionDetector::EndEvent()
{
    if (m_phase != Phase::Running)
        return std::nullopt;
    return MotionEvent{m_startMs, m_lastMovingMs};
}
