#include "MotionScene.h"

#include "recording/TimeLabel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kLetterboxHeight = 180;

// A room: a lit wall, furniture-like blocks and fine texture, so that the
// encoder has detail to keep and to lose.
cv::Mat StillScene(uint32_t seed, int height)
{
    cv::RNG rng(seed);
    cv::Mat scene(height, kWidth, CV_8UC3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x)
            scene.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(90 + 60 * x / kWidth), uchar(110 + 50 * y / height),
                                                  uchar(120 + 30 * (x + y) / (kWidth + height)));
    for (int block = 0; block < 9; ++block) {
        const cv::Point corner(rng.uniform(0, kWidth - 20), rng.uniform(0, height - 20));
        const cv::Size size(rng.uniform(20, 110), rng.uniform(15, 80));
        cv::rectangle(scene, cv::Rect(corner, size),
                      cv::Scalar(rng.uniform(30, 230), rng.uniform(30, 230), rng.uniform(30, 230)),
                      cv::FILLED);
    }
    cv::Mat texture(height, kWidth, CV_8UC3);
    rng.fill(texture, cv::RNG::UNIFORM, 0, 40);
    cv::GaussianBlur(texture, texture, cv::Size(3, 3), 0);
    cv::add(scene, texture, scene);
    cv::subtract(scene, cv::Scalar::all(20), scene);
    return scene;
}

void DrawObject(cv::Mat& picture, const SceneObject& object, int64_t sinceStartMs)
{
    if (sinceStartMs <= object.startMs || sinceStartMs >= object.startMs + object.durationMs)
        return;
    const double progress = double(sinceStartMs - object.startMs) / object.durationMs;
    const int travel = picture.cols + object.size.width;
    int left = int(std::lround(-object.size.width + progress * travel));
    if (!object.leftToRight)
        left = picture.cols - object.size.width - left;
    const cv::Rect body(cv::Point(left, object.top), object.size);
    cv::rectangle(picture, body, object.colour, cv::FILLED);
    // Stripes, as on clothing: an object with some texture of its own.
    for (int y = body.y + 6; y < body.y + body.height; y += 12)
        cv::line(picture, cv::Point(body.x, y), cv::Point(body.x + body.width - 1, y), object.colour * 0.6,
                 3);
}

} // namespace

SceneObject Crossing(int64_t startMs, int64_t durationMs, cv::Size size, cv::Scalar colour)
{
    SceneObject object;
    object.startMs = startMs;
    object.durationMs = durationMs;
    object.size = size;
    object.colour = colour;
    return object;
}

MotionScene::MotionScene(const SceneScript& script) : m_script(script)
{
    const int sceneHeight = script.letterbox ? kLetterboxHeight : kHeight;
    m_contentTop = (kHeight - sceneHeight) / 2;
    m_background = script.wallGrey >= 0
                       ? cv::Mat(sceneHeight, kWidth, CV_8UC3, cv::Scalar::all(script.wallGrey))
                       : StillScene(script.seed, sceneHeight);
}

int MotionScene::FrameCount() const
{
    return int(m_script.lengthMs * m_script.framesPerSecond / 1000);
}

int64_t MotionScene::FrameTimeMs(int index) const
{
    return m_script.startUnixMs + int64_t(index) * 1000 / m_script.framesPerSecond;
}

double MotionScene::LightGain(int64_t sinceStartMs) const
{
    double gain = 1.0;
    for (const LightChange& change : m_script.lights) {
        if (sinceStartMs < change.atMs)
            break;
        const double reached =
            change.rampMs > 0 ? std::min(1.0, double(sinceStartMs - change.atMs) / change.rampMs) : 1.0;
        gain += reached * (change.gain - gain);
    }
    if (m_script.driftAmplitude != 0)
        gain *= 1.0 + m_script.driftAmplitude * std::sin(2 * M_PI * sinceStartMs / m_script.driftPeriodMs);
    return gain;
}

cv::Mat MotionScene::Frame(int index) const
{
    const int64_t timeMs = FrameTimeMs(index);
    const int64_t sinceStartMs = timeMs - m_script.startUnixMs;

    cv::Mat picture(kHeight, kWidth, CV_8UC3, cv::Scalar::all(0));
    cv::Mat content = picture.rowRange(m_contentTop, m_contentTop + m_background.rows);
    m_background.copyTo(content);
    for (const SceneObject& object : m_script.objects)
        DrawObject(picture, object, sinceStartMs);
    // Light and sensor noise act on the scene, not on the bars the recorder adds.
    content.convertTo(content, -1, LightGain(sinceStartMs));
    if (m_script.noiseSigma > 0) {
        cv::RNG rng(m_script.seed * 7919u + uint32_t(index));
        cv::Mat noise(content.size(), CV_16SC3);
        rng.fill(noise, cv::RNG::NORMAL, 0, m_script.noiseSigma);
        cv::Mat noisy;
        cv::add(content, noise, noisy, cv::noArray(), CV_8UC3);
        noisy.copyTo(content);
    }
    if (m_script.timeLabel)
        DrawTimeLabel(picture, FormatLabelTime(time_t(timeMs / 1000)));
    return picture;
}

std::vector<MotionEvent> MotionScene::Truth() const
{
    std::vector<MotionEvent> truth;
    for (const SceneObject& object : m_script.objects)
        truth.push_back({m_script.startUnixMs + object.startMs,
                         m_script.startUnixMs + object.startMs + object.durationMs});
    std::sort(truth.begin(), truth.end(),
              [](const MotionEvent& a, const MotionEvent& b) { return a.startMs < b.startMs; });
    std::vector<MotionEvent> merged;
    for (const MotionEvent& stretch : truth) {
        if (!merged.empty() && stretch.startMs <= merged.back().endMs)
            merged.back().endMs = std::max(merged.back().endMs, stretch.endMs);
        else
            merged.push_back(stretch);
    }
    return merged;
}

int64_t NewYearMidnightUnixMs()
{
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 1;
    local.tm_isdst = -1;
    return int64_t(std::mktime(&local)) * 1000;
}
