/*
 * Holds the per-camera motion logic. A grid of watched cells is kept as one 32-bit mask per row,
 * with a hexadecimal text form for saving. The 1..100 sensitivity number maps to detector
 * thresholds. Named levels map to fixed numbers, and back only on an exact match. ThresholdsFor
 * clamps the number, finds the two anchors around it and interpolates each threshold geometrically
 * between them.
 */
#include "motion/MotionSettings.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

namespace {

// The detector's parameters at points of the 1..100 scale (both ends and the
// three named levels); numbers between are interpolated. 中 is where most
// cameras should stay: foliage, rain and night noise give no event there,
// while a person of the minimum size crossing is found within a second.
struct Anchor
{
    int sensitivity;
    MotionThresholds thresholds;
};
constexpr Anchor kAnchors[] = {
    {1, {40.0, 3.0, 1200}},  {25, {25.0, 2.0, 800}}, // 低
    {50, {16.0, 1.0, 600}},                          // 中
    {75, {10.0, 0.5, 400}},                          // 高
    {100, {6.0, 0.25, 250}},
};

// Every bit is set, so all 32 columns of a row are watched, which matches kColumns.
constexpr uint32_t kAllColumns = 0xffffffffu;

} // namespace

DetectionArea::DetectionArea()
{
    m_rows.fill(kAllColumns);
}

bool DetectionArea::Watched(int column, int row) const
{
    // Cells outside the grid read as unwatched. The bound on column also keeps the shift below 32
    // bits.
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows)
        return false;
    return (m_rows[size_t(row)] >> column) & 1u;
}

void DetectionArea::SetWatched(int column, int row, bool watched)
{
    if (column < 0 || column >= kColumns || row < 0 || row >= kRows)
        return;
    const uint32_t bit = 1u << column;
    m_rows[size_t(row)] = watched ? m_rows[size_t(row)] | bit : m_rows[size_t(row)] & ~bit;
}

void DetectionArea::WatchAll(bool watched)
{
    m_rows.fill(watched ? kAllColumns : 0u);
}

bool DetectionArea::WatchesAll() const
{
    return std::all_of(m_rows.begin(), m_rows.end(), [](uint32_t row) { return row == kAllColumns; });
}

bool DetectionArea::WatchesNothing() const
{
    return std::all_of(m_rows.begin(), m_rows.end(), [](uint32_t row) { return row == 0; });
}

int DetectionArea::WatchedCells() const
{
    int cells = 0;
    for (uint32_t row : m_rows)
        cells += __builtin_popcount(row);
    return cells;
}

std::string DetectionArea::ToText() const
{
    if (WatchesAll())
        return std::string();
    std::string text;
    char word[9];
    for (uint32_t row : m_rows) {
        // Eight lower-case hex digits plus the terminating NUL fill word exactly. The zero padding
        // keeps every row the same width, which FromText relies on.
        std::snprintf(word, sizeof word, "%08x", row);
        text += word;
    }
    return text;
}

DetectionArea DetectionArea::FromText(const std::string& text)
{
    DetectionArea area;
    // Exactly 192 hex characters (24 rows of 8) are required. An empty text, a wrong length or any
    // other character leaves the default area, which watches everything.
    if (text.size() != size_t(kRows) * 8 || !std::all_of(text.begin(), text.end(), [](char c) {
            return std::isxdigit(static_cast<unsigned char>(c));
        }))
        return area;
    for (int row = 0; row < kRows; ++row)
        area.m_rows[size_t(row)] = uint32_t(std::stoul(text.substr(size_t(row) * 8, 8), nullptr, 16));
    return area;
}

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
    // Only exact matches count: 50 gives Medium, while 51 gives no level.
    for (SensitivityLevel level : {SensitivityLevel::Low, SensitivityLevel::Medium, SensitivityLevel::High})
        if (LevelSensitivity(level) == sensitivity)
            return level;
    return std::nullopt;
}

MotionThresholds ThresholdsFor(int sensitivity)
{
    const int value = ClampSensitivity(sensitivity);
    // The search starts at the second anchor so that lower always exists. The loop stops at the
    // last anchor, so a clamped value never runs past the table.
    const Anchor* upper = std::begin(kAnchors) + 1;
    while (upper + 1 != std::end(kAnchors) && upper->sensitivity < value)
        ++upper;
    const Anchor& lower = *(upper - 1);
    // Example: 60 falls between anchors 50 and 75, so position is 10 / 25 = 0.4. That gives a
    // variance of 16 x (10/16)^0.4 ≈ 13.3, an object scale of 0.5^0.4 ≈ 0.76 and a duration of 600
    // x (400/600)^0.4 ≈ 510 ms. At an anchor such as 25 or 50, position is 0 or 1 and that
    // anchor's values come out.
    const double position = double(value - lower.sensitivity) / (upper->sensitivity - lower.sensitivity);
    // Geometric steps, so that each step of the number changes a threshold by
    // the same ratio.
    auto between = [position](double a, double b) { return a * std::pow(b / a, position); };
    MotionThresholds thresholds;
    thresholds.varianceThreshold =
        between(lower.thresholds.varianceThreshold, upper->thresholds.varianceThreshold);
    thresholds.objectScale = between(lower.thresholds.objectScale, upper->thresholds.objectScale);
    thresholds.minDurationMs = int64_t(std::lround(
        between(double(lower.thresholds.minDurationMs), double(upper->thresholds.minDurationMs))));
    return thresholds;
}
