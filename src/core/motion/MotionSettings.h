#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

// Per-camera motion detection settings.
enum class MotionDetection
{
    Off,
    On,
};

// The three named sensitivities the options dialog offers ("低 / 中 / 高");
// each stands for one number on the 1..100 scale, so a number entered by hand
// and a named level are stored alike.
enum class SensitivityLevel
{
    Low,
    Medium,
    High,
};

// Which parts of the picture are watched: a grid of kColumns x kRows cells
// laid over the whole picture. A new area watches everything.
class DetectionArea
{
  public:
    static constexpr int kColumns = 32;
    static constexpr int kRows = 24;

    DetectionArea();

    bool Watched(int column, int row) const;
    void SetWatched(int column, int row, bool watched);
    void WatchAll(bool watched);
    bool WatchesAll() const;
    bool WatchesNothing() const;
    int WatchedCells() const;

    // As config.ini keeps it: one hexadecimal word of 32 bits a row (column 0
    // is the lowest bit), rows top to bottom; empty for "everything". A text
    // that is not such a word list watches everything, so a damaged entry
    // never switches detection off unnoticed.
    std::string ToText() const;
    static DetectionArea FromText(const std::string& text);

    bool operator==(const DetectionArea& other) const { return m_rows == other.m_rows; }
    bool operator!=(const DetectionArea& other) const { return !(*this == other); }

  private:
    std::array<uint32_t, kRows> m_rows;
};

struct MotionSettings
{
    static constexpr int kMinSensitivity = 1;
    static constexpr int kMaxSensitivity = 100;
    static constexpr int kDefaultSensitivity = 50; // "中"
    // Smallest object that counts, in thousandths of the picture's area. 4 ‰
    // is 16 x 19 pixels of a 320 x 240 picture: a person at 15-20 m from a
    // typical wide-angle camera, a cat near it, while a single leaf, a rain
    // streak or a moth near the lens's blur stays below it.
    static constexpr int kMinObjectPermille = 1;
    static constexpr int kMaxObjectPermille = 200;
    static constexpr int kDefaultObjectPermille = 4;

    MotionDetection detection = MotionDetection::On;
    int sensitivity = kDefaultSensitivity; // 1 (least) .. 100 (most); clamped where used
    int minObjectPermille = kDefaultObjectPermille;
    DetectionArea area;
};

int ClampSensitivity(int sensitivity);
int LevelSensitivity(SensitivityLevel level);  // 25, 50, 75
const char* LevelName(SensitivityLevel level); // "低", "中", "高" (UTF-8)
// The level a number stands for, when it is exactly one of theirs.
std::optional<SensitivityLevel> LevelOf(int sensitivity);

// What a sensitivity means to the detector. Higher sensitivity: a pixel needs
// to differ less from the background to count, a smaller object counts, and a
// shorter stretch of motion makes an event.
struct MotionThresholds
{
    double varianceThreshold = 16; // squared distance, in variances, between a pixel and its background
    double objectScale = 1;        // times the camera's minimum object size
    int64_t minDurationMs = 600;   // moving this long before an event starts
};
MotionThresholds ThresholdsFor(int sensitivity);
