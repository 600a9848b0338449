#pragma once

#include "motion/MotionDetector.h"

#include <opencv2/core/mat.hpp>

#include <cstdint>
#include <string>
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
    // Stands still for pauseMs once it has come this share of the way across
    // (0..1; the crossing takes durationMs + pauseMs then).
    double pauseAt = 0.5;
    int64_t pauseMs = 0;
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

// Foliage in the wind: a leafy shape over area that swings amplitude pixels
// to either side, frequencyHz times a second.
struct Sway
{
    cv::Rect area{200, 30, 90, 110};
    int amplitude = 10;
    double frequencyHz = 1.0;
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
    std::vector<Sway> sways;
    int rainStreaks = 0; // streaks of rain or snow in every frame, at new places each frame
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
    cv::Mat m_background;           // the still scene without bars
    std::vector<cv::Mat> m_foliage; // per sway: its leaves, BGRA
    int m_contentTop = 0;           // first row of the scene in the picture
};

// Local midnight at the turn of a year, in Unix ms: a clip starting shortly
// before it shows a label whose every field changes at once.
int64_t NewYearMidnightUnixMs();

// Scenes a real camera meets, with known truth, by name (SceneClassNames):
//   foliage  leafy shapes swinging 5-20 px at 0.5-2 Hz for 2 minutes; nothing else
//   rain     80 streaks a frame, anew each frame, for a minute; nothing else
//   night    a dark room (a quarter of the light), sensor noise sigma 12, a
//            person crossing at 30 s
//   lamp     a lamp switched on and off every 10 s (x1.8); nothing else
//   exposure a slow auto-exposure ramp, x1.6 over 20 s and back; nothing else
//   walker   a person crossing in 6 s, twice, among swaying foliage
//   stands   a person who walks in, stands still 10 s and walks on
//   car      a car crossing fast (1.2 s), twice
SceneScript SceneClass(const std::string& name);
const std::vector<std::string>& SceneClassNames();
