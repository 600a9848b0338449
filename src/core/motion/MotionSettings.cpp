#include "motion/MotionSettings.h"

#include <algorithm>
#include <cmath>

namespace {

// Ends of the 1..100 scale.
constexpr double kLeastSensitiveCellDelta = 40.0;
constexpr double kMostSensitiveCellDelta = 6.0;
constexpr double kLeastSensitiveFraction = 0.04;
constexpr double kMostSensitiveFraction = 0.004;

} // namespace

int ClampSensitivity(int sensitivity)
{
    return std::clamp(sensitivity, MotionSettings::kMinSensitivity, MotionSettings::kMaxSensitivity);
}

int LevelSensitivity(SensitivityLevel level)
{
    switch (level) {
    case SensitivityLevel::Low:
        return 25;
    case SensitivityLevel::Medium:
        return 50;
    case SensitivityLevel::High:
        return 75;
    }
    return MotionSettings::kDefaultSensitivity;
}

const char* LevelName(SensitivityLevel level)
{
    switch (level) {
    case SensitivityLevel::Low:
        return "低";
    case SensitivityLevel::Medium:
        return "中";
    case SensitivityLevel::High:
        return "高";
    }
    return "";
}

std::optional<SensitivityLevel> LevelOf(int sensitivity)
{
    for (SensitivityLevel level : {SensitivityLevel::Low, SensitivityLevel::Medium, SensitivityLevel::High})
        if (LevelSensitivity(level) == sensitivity)
            return level;
    return std::nullopt;
}

MotionThresholds ThresholdsFor(int sensitivity)
{
    // Geometric steps between the ends of the scale, so that each step of the
    // number changes the thresholds by the same ratio.
    const double position = double(ClampSensitivity(sensitivity) - MotionSettings::kMinSensitivity) /
                            (MotionSettings::kMaxSensitivity - MotionSettings::kMinSensitivity);
    auto between = [position](double least, double most) { return least * std::pow(most / least, position); };
    MotionThresholds thresholds;
    thresholds.cellDelta = between(kLeastSensitiveCellDelta, kMostSensitiveCellDelta);
    thresholds.changedFraction = between(kLeastSensitiveFraction, kMostSensitiveFraction);
    return thresholds;
}
