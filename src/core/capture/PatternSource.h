#pragma once

#include "capture/CaptureSource.h"
#include "capture/SourceList.h"

#include <opencv2/core/mat.hpp>

// The built-in synthetic camera: a moving picture at a fixed rate, each frame
// stamped with its number and capture time (see FrameStamp.h). The picture is
// drawn only when a frame is retrieved, as a real camera's is decoded.
class PatternSource : public CaptureSource
{
  public:
    // Draws at the spec's size, or at width x height when the spec names none.
    PatternSource(const SourceSpec& spec, int width, int height);

    GrabResult Grab(Clock::time_point deadline) override;
    const Picture* Retrieve() override;

  private:
    void DrawPicture(cv::Mat& frame, int64_t frameNumber);
    // True while a "pause=" window keeps the camera silent at that moment.
    bool Paused(Clock::time_point when) const;

    Clock::duration m_interval;
    long m_stallAfterFrames;
    int m_noise;
    cv::Mat m_grain;
    Clock::duration m_pause{};
    Clock::duration m_pausePeriod{};
    cv::Mat m_background;
    cv::Mat m_frame;
    Picture m_picture;
    Clock::time_point m_start;
    int64_t m_nextFrame = 0;     // number of the frame that falls due next
    int64_t m_grabbedFrame = -1; // number of the frame Grab took
    int64_t m_grabbedWallMs = 0;
    int64_t m_drawnFrame = -1;
};
