#pragma once

#include <optional>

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

struct MotionSettings
{
    static constexpr int kMinSensitivity = 1;
    static constexpr int kMaxSensitivity = 100;
    static constexpr int kDefaultSensitivity = 50; // "中"

    MotionDetection detection = MotionDetection::On;
    int sensitivity = kDefaultSensitivity; // 1 (least) .. 100 (most); clamped where used
};

int ClampSensitivity(int sensitivity);
int LevelSensitivity(SensitivityLevel level);  // 25, 50, 75
const char* LevelName(SensitivityLevel level); // "低", "中", "高" (UTF-8)
// The level a number stands for, when it is exactly one of theirs.
std::optional<SensitivityLevel> LevelOf(int sensitivity);

// What a sensitivity means to the detector. Higher sensitivity: smaller
// brightness changes of a cell count, and a smaller share of changed cells
// makes a frame count as moving.
struct MotionThresholds
{
    double cellDelta = 0;       // grey levels (0..255) between a cell and the background
    double changedFraction = 0; // share of the picture's cells, 0..1
};
MotionThresholds ThresholdsFor(int sensitivity);
