#pragma once

#include "motion/MotionSettings.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <optional>
#include <vector>

// One stretch of motion, Unix time in milliseconds: the first and the last
// frame in which the picture moved.
struct MotionEvent
{
    int64_t startMs = 0;
    int64_t endMs = 0;
};

// What one frame changed.
struct MotionUpdate
{
    bool active = false;              // an event is running after this frame
    std::optional<int64_t> startedMs; // an event was confirmed by this frame; its start (an earlier frame)
    std::optional<MotionEvent> ended; // an event ended with this frame
};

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
class MotionDetector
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

    explicit MotionDetector(const MotionSettings& settings = {});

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
    MotionThresholds m_thresholds;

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
