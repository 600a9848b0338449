#pragma once

#include "motion/MotionDetector.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <vector>

// Synthetic camera pictures with known stretches of motion, as the recorder
// holds them: 320 x 240 BGR, optionally a 16:9 picture between black bars,
// with the red time label burnt in at the bottom left.

// Something crossing the picture: it enters at one edge at startMs and has
// left at the other edge at startMs + durationMs (times from the first frame).
struct SceneObject
{
    int64_t startMs = 0;
    int64_t durationMs = 6000;
    cv::Size size{40, 64};
    int top = 90; // in the picture, bars included
    cv::Scalar colour{50, 60, 70};
    bool leftToRight = true;
};

SceneObject Crossing(int64_t startMs, int64_t durationMs, cv::Size size = {40, 64},
                     cv::Scalar colour = {50, 60, 70});

// The light on the scene is multiplied by gain from atMs on, reached linearly
// over rampMs (0: at once, a switch; longer: auto exposure).
struct LightChange
{
    int64_t atMs = 0;
    double gain = 1.0;
    int64_t rampMs = 0;
};

struct SceneScript
{
    uint32_t seed = 1;
    int64_t lengthMs = 20000;
    int framesPerSecond = 25;
    int64_t startUnixMs = 0; // capture time of the first frame; the label shows it
    double noiseSigma = 0;   // sensor noise per pixel and frame, grey levels
    bool letterbox = false;
    double wallGrey = -1; // 0..255: a plain wall of this grey instead of the room
    bool timeLabel = true;
    std::vector<SceneObject> objects;
    std::vector<LightChange> lights;
    // Slow light drift: gain 1 + amplitude * sin(2 pi t / period).
    double driftAmplitude = 0;
    int64_t driftPeriodMs = 60000;
};

class MotionScene
{
  public:
    explicit MotionScene(const SceneScript& script);

    int FrameCount() const;
    int64_t FrameTimeMs(int index) const; // Unix ms
    // Frame index rendered; the same index gives the same picture (noise included).
    cv::Mat Frame(int index) const;
    // Where objects are in the picture, Unix ms, overlapping stretches merged.
    std::vector<MotionEvent> Truth() const;

  private:
    double LightGain(int64_t sinceStartMs) const;

    SceneScript m_script;
    cv::Mat m_background; // the still scene without bars
    int m_contentTop = 0; // first row of the scene in the picture
};

// Local midnight at the turn of a year, in Unix ms: a clip starting shortly
// before it shows a label whose every field changes at once.
int64_t NewYearMidnightUnixMs();
