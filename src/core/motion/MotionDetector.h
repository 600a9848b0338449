#pragma once

#include "motion/MotionSettings.h"
#include "motion/PersonDetector.h"

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace cv {
class BackgroundSubtractor;
}

// One stretch of motion, Unix time in milliseconds: the first and the last
// frame in which the picture moved.
struct MotionEvent
{
    int64_t startMs = 0;
    int64_t endMs = 0;
    bool person = false; // a person was seen during the event
};

// What one frame changed.
struct MotionUpdate
{
    bool active = false;              // an event is running after this frame
    std::optional<int64_t> startedMs; // an event was confirmed by this frame; its start (an earlier frame)
    std::optional<MotionEvent> ended; // an event ended with this frame
};

// The background model under the detector. Both are OpenCV's; MOG2 is the
// one used. KNN is there for bench_motion to compare: it costs three times
// MOG2's CPU a frame, and its sample schedule cannot segment without learning,
// so it runs without the selective update (a person who stops fades into its
// background).
enum class BackgroundModel
{
    Mog2,
    Knn,
};

// Finds moving objects in one camera's pictures.
//
// Works on a kWorkWidth x kWorkHeight grey copy of each picture against an
// OpenCV background model (a few modes per pixel, so that leaves and water
// that move back and forth become background). Per frame:
//  - a change of the whole picture's brightness (lights switched, auto
//    exposure, an infrared switch at dusk), or most of the watched picture
//    differing from the background, is not motion: the background is learnt
//    anew from this frame;
//  - pixels that differ from the background (shadows excepted) in the watched
//    cells are cleaned of speckle (opening, then closing) and joined into
//    objects; the frame moves when an object of at least the minimum size is
//    there;
//  - the background learns from the frame, except where an object has stood
//    for a while (up to kAbsorbMs): a person who stops stays an object, while
//    something put down for good becomes background in the end.
// An event starts once frames have moved for the sensitivity's minimum
// duration (gaps up to kGapMs allowed), with its start at the first of them,
// and ends after kHoldMs without moving frames, with its end at the last
// moving frame.
//
// All timing comes from the frame times; the detector reads no clock. A frame
// time that goes back, or jumps ahead by more than kResyncMs, ends a running
// event and starts the background again. Not thread-safe: each camera's thread
// owns its detector.
class MotionDetector
{
  public:
    static constexpr int kWorkWidth = 160;
    static constexpr int kWorkHeight = 120;
    static constexpr int64_t kGapMs = 300;
    static constexpr int64_t kHoldMs = 2000;
    static constexpr int64_t kResyncMs = 5000;
    // The background follows the picture with this time constant.
    static constexpr int64_t kBackgroundTauMs = 30000;
    // After the background was learnt anew, frames count as still for this long.
    static constexpr int64_t kSettleMs = 1000;
    // A pixel that has differed from the background this long, without a
    // break, is kept out of the background's learning ...
    static constexpr int64_t kProtectAfterMs = 600;
    // ... until it has differed this long: then it is taken in.
    static constexpr int64_t kAbsorbMs = 60000;
    // Share of the watched picture that differs from the background beyond
    // which the picture as a whole changed.
    static constexpr double kGlobalChangeShare = 0.5;
    // The picture's brightness against the background's (median ratio of
    // coarse cells) beyond which the light changed: about 10 %.
    static constexpr double kLightChangeLogRatio = 0.1;
    // A person is looked for this often while an event runs (or is about to).
    static constexpr int64_t kPersonCheckIntervalMs = 500;
    // Frames closer than this to the last one looked at are passed over: 12.5
    // a second tell motion as well as 25 or 30 do, at half the cost.
    static constexpr int64_t kFrameIntervalMs = 75;

    explicit MotionDetector(const MotionSettings& settings = {},
                            BackgroundModel model = BackgroundModel::Mog2);
    ~MotionDetector();
    MotionDetector(MotionDetector&&) noexcept;
    MotionDetector& operator=(MotionDetector&&) noexcept;

    // Takes new settings from the next frame on. Detection switched off ends a
    // running event with the next Feed.
    void Configure(const MotionSettings& settings);
    const MotionSettings& Settings() const { return m_settings; }

    // One picture: the luma plane (8 bits a pixel, rows strideBytes apart) and
    // its capture time. Any size; a picture that cannot be read (null, empty,
    // stride below width) changes nothing, and so does a frame less than
    // kFrameIntervalMs after the last one looked at.
    MotionUpdate Feed(const uint8_t* luma, int width, int height, int strideBytes, int64_t timeMs);

    // The camera has stopped: ends a running event (at its last moving frame)
    // and forgets the background. A motion not yet confirmed is dropped.
    std::optional<MotionEvent> Finish();

    bool Active() const { return m_phase == Phase::Running; }
    // The last frame held an object of the minimum size.
    bool FrameMoving() const { return m_frameMoving; }
    // Share of the watched picture that differed from the background in the
    // last frame (0 when the picture changed as a whole).
    double ForegroundShare() const { return m_foregroundShare; }
    // The objects of the last frame, as parts of the picture (0..1 both ways).
    const std::vector<cv::Rect2f>& Objects() const { return m_objects; }

    // Whether CheckPerson wants the camera's picture now: an event runs or is
    // about to, no person has been seen in it yet, and the last look was
    // kPersonCheckIntervalMs ago or more.
    bool WantsPersonCheck(int64_t timeMs) const;
    // Looks for a person in the last frame's objects on the camera's own
    // picture (grey, full size, the picture Feed had last). Returns whether
    // one was seen; a person seen marks the event.
    bool CheckPerson(const cv::Mat& grey, int64_t timeMs);

  private:
    enum class Phase
    {
        Idle,
        Candidate, // moving, but not yet for the minimum duration
        Running,
    };

    void Relearn(int64_t timeMs);
    bool LightChanged(int64_t sinceLastMs);
    bool Segment(int64_t timeMs, int64_t sinceLastMs);
    void Learn(int64_t sinceLastMs);
    MotionUpdate Step(bool moving, int64_t timeMs);
    std::optional<MotionEvent> EndEvent();
    void Forget();
    void BuildAreaMask();

    MotionSettings m_settings;
    MotionThresholds m_thresholds;
    BackgroundModel m_model;
    cv::Ptr<cv::BackgroundSubtractor> m_background; // null until the first frame
    std::unique_ptr<PersonDetector> m_people;       // made at the first check

    cv::Mat m_small;    // this frame, kWorkWidth x kWorkHeight, 8 bits
    cv::Mat m_areaMask; // 255 in watched pixels
    int m_watchedPixels = 0;
    cv::Mat m_foreground;     // the model's verdict: 255 differs, 127 shadow, 0 background
    cv::Mat m_objectsMask;    // cleaned foreground in the watched area
    cv::Mat m_lastBackground; // per pixel: its value when it last matched the background
    cv::Mat m_differingMs;    // per pixel (32-bit float): how long it has differed without a break
    cv::Mat m_learnFrame;
    cv::Mat m_coarse; // brightness reference, coarse cells (32-bit float)
    cv::Mat m_coarseNow;
    int64_t m_lastFrameMs = 0;
    int64_t m_relearntMs = 0;
    int64_t m_framesSinceRelearn = 0;
    double m_foregroundShare = 0;
    bool m_frameMoving = false;
    std::vector<cv::Rect2f> m_objects;

    Phase m_phase = Phase::Idle;
    int64_t m_startMs = 0;      // first moving frame of the candidate or event
    int64_t m_lastMovingMs = 0; // last moving frame
    bool m_personSeen = false;  // in the candidate or event
    int64_t m_lastPersonCheckMs = 0;
};
