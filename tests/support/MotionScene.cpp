/*
 * Makes synthetic 320x240 BGR test videos for the motion detector. A SceneScript describes a
 * background, swaying foliage, crossing objects, rain, light changes, noise and a time label.
 * MotionScene renders any frame from its index and the script alone, the same way on every run for
 * a given seed. Truth turns the script's objects into the motion stretches a detector should
 * report. SceneClass builds named scripts that start 15 s before a local new-year midnight, each a
 * case the detector should or should not count as motion.
 */
#include "MotionScene.h"

#include "recording/TimeLabel.h"

#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <ctime>

namespace {

// Every frame is 320x240; a letterboxed scene fills only 180 rows of it, centred between black
// bars.
constexpr int kWidth = 320;
constexpr int kHeight = 240;
constexpr int kLetterboxHeight = 180;

// A room: a lit wall, furniture-like blocks and fine texture, so that the
// encoder has detail to keep and to lose.
cv::Mat StillScene(uint32_t seed, int height)
{
    // A seeded RNG, so the same seed always gives the same room.
    cv::RNG rng(seed);
    cv::Mat scene(height, kWidth, CV_8UC3);
    // A smooth gradient: blue runs from 90 to 149 across the width, green from 110 to 159 down the
    // height, and red from 120 to 149 along the diagonal.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < kWidth; ++x)
            scene.at<cv::Vec3b>(y, x) = cv::Vec3b(uchar(90 + 60 * x / kWidth), uchar(110 + 50 * y / height),
                                                  uchar(120 + 30 * (x + y) / (kWidth + height)));
    for (int block = 0; block < 9; ++block) {
        // A corner stays at least 20 pixels from the right and bottom edges; a block that runs
        // past an edge is clipped by rectangle.
        const cv::Point corner(rng.uniform(0, kWidth - 20), rng.uniform(0, height - 20));
        const cv::Size size(rng.uniform(20, 110), rng.uniform(15, 80));
        cv::rectangle(scene, cv::Rect(corner, size),
                      cv::Scalar(rng.uniform(30, 230), rng.uniform(30, 230), rng.uniform(30, 230)),
                      cv::FILLED);
    }
    cv::Mat texture(height, kWidth, CV_8UC3);
    // Adds a blurred grain of 0 up to 40; the saturating add and the subtraction of 20 together
    // keep the mean level about the same.
    rng.fill(texture, cv::RNG::UNIFORM, 0, 40);
    cv::GaussianBlur(texture, texture, cv::Size(3, 3), 0);
    cv::add(scene, texture, scene);
    cv::subtract(scene, cv::Scalar::all(20), scene);
    return scene;
}

void DrawObject(cv::Mat& picture, const SceneObject& object, int64_t sinceStartMs)
{
    // The object is drawn only strictly between its start and its start plus walk and pause; at
    // either end it is off screen.
    const int64_t totalMs = object.durationMs + object.pauseMs;
    if (sinceStartMs <= object.startMs || sinceStartMs >= object.startMs + totalMs)
        return;
    // Time spent walking, the pause left out.
    int64_t walkedMs = sinceStartMs - object.startMs;
    // Time in the pause is left out. With durationMs 6000, pauseAt 0.5 and pauseMs 10000, it
    // stands at 3000 ms of walking from 3000 ms to 13000 ms, and at 15000 ms it has walked 5000
    // ms.
    const int64_t pauseStartMs = int64_t(object.pauseAt * object.durationMs);
    if (walkedMs > pauseStartMs)
        walkedMs = std::max(pauseStartMs, walkedMs - object.pauseMs);
    // progress 0 puts the object just off the left edge and 1 just off the right: with 320 columns
    // and width 40, progress 0.5 gives left = -40 + 0.5 * 360 = 140.
    const double progress = double(walkedMs) / object.durationMs;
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

// A leafy patch: blobs of greens inside an ellipse, alpha in the fourth channel.
cv::Mat Foliage(uint32_t seed, cv::Size size)
{
    // A different seed from the one StillScene uses for the same script seed.
    cv::RNG rng(seed * 31u + 5u);
    cv::Mat leaves(size, CV_8UC4, cv::Scalar::all(0));
    cv::Mat inside(size, CV_8UC1, cv::Scalar(0));
    // Leaves are placed only where their centre lies inside this ellipse, which gives the patch a
    // rounded outline.
    cv::ellipse(inside, cv::Point(size.width / 2, size.height / 2), cv::Size(size.width / 2, size.height / 2),
                0, 0, 360, cv::Scalar(255), cv::FILLED);
    // One try per 12 pixels of area: a 100x120 patch gets 1000 tries, and those that miss the
    // ellipse are skipped.
    for (int leaf = 0; leaf < size.area() / 12; ++leaf) {
        const cv::Point centre(rng.uniform(0, size.width), rng.uniform(0, size.height));
        if (!inside.at<uchar>(centre))
            continue;
        const int green = rng.uniform(70, 200);
        cv::ellipse(leaves, centre, cv::Size(rng.uniform(2, 6), rng.uniform(1, 4)), rng.uniform(0, 180), 0,
                    360, cv::Scalar(green / 3, green, green / 2, 255), cv::FILLED);
    }
    return leaves;
}

void DrawFoliage(cv::Mat& picture, const cv::Mat& leaves, cv::Point at)
{
    // Clipped to the picture, so a sway that moves the patch past an edge draws only the part
    // inside; x - at.x maps back into the patch.
    const cv::Rect target = cv::Rect(at, leaves.size()) & cv::Rect(0, 0, picture.cols, picture.rows);
    for (int y = target.y; y < target.y + target.height; ++y)
        for (int x = target.x; x < target.x + target.width; ++x) {
            const cv::Vec4b leaf = leaves.at<cv::Vec4b>(y - at.y, x - at.x);
            // Any leaf pixel with nonzero alpha replaces the picture pixel outright, with no
            // blending.
            if (leaf[3])
                picture.at<cv::Vec3b>(y, x) = cv::Vec3b(leaf[0], leaf[1], leaf[2]);
        }
}

} // namespace

// Sets only these four fields; the others keep SceneObject's defaults.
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
    // Letterboxed content begins at row (240 - 180) / 2 = 30, and a full scene at row 0.
    m_contentTop = (kHeight - sceneHeight) / 2;
    // A wallGrey of zero or more asks for a flat grey wall instead of the textured room.
    m_background = script.wallGrey >= 0
                       ? cv::Mat(sceneHeight, kWidth, CV_8UC3, cv::Scalar::all(script.wallGrey))
                       : StillScene(script.seed, sceneHeight);
    // One foliage patch per sway, with its own seed, sized to the sway's area.
    for (size_t i = 0; i < script.sways.size(); ++i)
        m_foliage.push_back(Foliage(script.seed + uint32_t(i), script.sways[i].area.size()));
}

int MotionScene::FrameCount() const
{
    // Integer arithmetic: 60000 ms at 25 frames a second gives 1500 frames.
    return int(m_script.lengthMs * m_script.framesPerSecond / 1000);
}

int64_t MotionScene::FrameTimeMs(int index) const
{
    // Frame times are rounded down to whole ms: at 30 frames a second, frames 1 to 3 fall at 33,
    // 66 and 100 ms.
    return m_script.startUnixMs + int64_t(index) * 1000 / m_script.framesPerSecond;
}

double MotionScene::LightGain(int64_t sinceStartMs) const
{
    double gain = 1.0;
    // Changes are taken in list order and the loop stops at the first one still ahead, so the list
    // must be sorted by atMs.
    for (const LightChange& change : m_script.lights) {
        if (sinceStartMs < change.atMs)
            break;
        const double reached =
            change.rampMs > 0 ? std::min(1.0, double(sinceStartMs - change.atMs) / change.rampMs) : 1.0;
        // Each change moves from the gain reached so far toward its own target. For the exposure
        // scene, at 15000 ms the gain is 1 + 0.5 * 0.6 = 1.3, and at 40000 ms it is 1.6 + 0.5 *
        // (1.0 - 1.6) = 1.3.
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

    // Starts black, so rows outside the content stay as bars.
    cv::Mat picture(kHeight, kWidth, CV_8UC3, cv::Scalar::all(0));
    cv::Mat content = picture.rowRange(m_contentTop, m_contentTop + m_background.rows);
    m_background.copyTo(content);
    for (size_t i = 0; i < m_script.sways.size(); ++i) {
        const Sway& sway = m_script.sways[i];
        // Each patch gets a phase offset of 1.7 * i, so patches do not move together; the vertical
        // motion is 0.3 of the amplitude at 1.3 times the frequency.
        const double phase = 2 * M_PI * sway.frequencyHz * sinceStartMs / 1000.0 + 1.7 * double(i);
        const cv::Point offset(int(std::lround(sway.amplitude * std::sin(phase))),
                               int(std::lround(0.3 * sway.amplitude * std::sin(1.3 * phase))));
        // Sway areas are given in content coordinates, so they are moved down by the content top.
        DrawFoliage(picture, m_foliage[i], sway.area.tl() + cv::Point(0, m_contentTop) + offset);
    }
    for (const SceneObject& object : m_script.objects)
        DrawObject(picture, object, sinceStartMs);
    if (m_script.rainStreaks > 0) {
        // Seeded by the scene seed and the frame index: the streaks differ from frame to frame but
        // are the same on every run.
        cv::RNG rng(m_script.seed * 104729u + uint32_t(index));
        for (int streak = 0; streak < m_script.rainStreaks; ++streak) {
            const cv::Point top(rng.uniform(0, picture.cols),
                                rng.uniform(m_contentTop, m_contentTop + m_background.rows));
            const int length = rng.uniform(6, 18);
            // Streaks are 6 to 17 pixels long and lean one pixel sideways for every five down.
            const cv::Point bottom = top + cv::Point(length / 5, length);
            const int grey = rng.uniform(170, 235);
            cv::line(picture, top, bottom, cv::Scalar::all(grey), 1, cv::LINE_AA);
        }
    }
    // Light and sensor noise act on the scene, not on the bars the recorder adds.
    content.convertTo(content, -1, LightGain(sinceStartMs));
    if (m_script.noiseSigma > 0) {
        // The noise is reseeded per frame from seed and index; it is signed 16-bit Gaussian noise,
        // added with saturation back into 8 bits.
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
                         m_script.startUnixMs + object.startMs + object.durationMs + object.pauseMs});
    std::sort(truth.begin(), truth.end(),
              [](const MotionEvent& a, const MotionEvent& b) { return a.startMs < b.startMs; });
    std::vector<MotionEvent> merged;
    for (const MotionEvent& stretch : truth) {
        // Stretches that overlap or touch are merged: [10000, 16000] and [15000, 21000] become
        // [10000, 21000].
        if (!merged.empty() && stretch.startMs <= merged.back().endMs)
            merged.back().endMs = std::max(merged.back().endMs, stretch.endMs);
        else
            merged.push_back(stretch);
    }
    return merged;
}

namespace {

SceneScript ClassBase(uint32_t seed, int64_t lengthMs, double noiseSigma = 6)
{
    SceneScript script;
    script.seed = seed;
    script.lengthMs = lengthMs;
    // Starting 15 s before local midnight, so every scene, all at least 40 s long, runs across
    // midnight into the new year.
    script.startUnixMs = NewYearMidnightUnixMs() - 15000;
    script.noiseSigma = noiseSigma;
    return script;
}

std::vector<Sway> SwayingFoliage()
{
    return {{{190, 20, 100, 120}, 12, 0.7}, {{20, 100, 80, 90}, 6, 1.8}};
}

} // namespace

SceneScript SceneClass(const std::string& name)
{
    // Every name not matched below gives the car scene.
    if (name == "foliage") {
        SceneScript script = ClassBase(11, 120000);
        script.sways = SwayingFoliage();
        // Adds a third patch to the two shared foliage patches; there are no objects, so the truth
        // is empty.
        script.sways.push_back({{120, 140, 60, 60}, 20, 0.5});
        return script;
    }
    if (name == "rain") {
        SceneScript script = ClassBase(12, 60000);
        // 80 random streaks on every frame and no objects: rain alone should not count as motion.
        script.rainStreaks = 80;
        return script;
    }
    if (name == "night") {
        SceneScript script = ClassBase(13, 60000, 12);
        // The light drops to a quarter from the first frame, the noise is doubled to 12, and one
        // dim walker crosses from 30 s to 36 s.
        script.lights = {{0, 0.25, 0}};
        SceneObject walker = Crossing(30000, 6000, {40, 64}, {90, 80, 70});
        script.objects = {walker};
        return script;
    }
    if (name == "lamp") {
        SceneScript script = ClassBase(14, 60000);
        // Entries at 10, 30 and 50 s set the gain to 1.8, and entries 10 s later set it back to
        // 1.0, all at once; there are no objects, only light steps.
        for (int64_t at = 10000; at < 60000; at += 20000)
            script.lights.push_back({at, 1.8, 0}), script.lights.push_back({at + 10000, 1.0, 0});
        return script;
    }
    if (name == "exposure") {
        SceneScript script = ClassBase(15, 60000);
        // Ramps the light up to 1.6 over 20 s from 5 s, then back to 1.0 over 20 s from 30 s.
        script.lights = {{5000, 1.6, 20000}, {30000, 1.0, 20000}};
        return script;
    }
    if (name == "walker") {
        SceneScript script = ClassBase(16, 60000);
        script.sways = SwayingFoliage();
        SceneObject back = Crossing(38000, 6000, {40, 64}, {200, 190, 180});
        back.leftToRight = false;
        back.top = 130;
        // A walker at 12 s with default size and colour, then a lighter one walking right to left
        // lower down at 38 s, both among swaying foliage.
        script.objects = {Crossing(12000, 6000), back};
        return script;
    }
    if (name == "stands") {
        SceneScript script = ClassBase(17, 45000);
        SceneObject visitor = Crossing(10000, 6000, {40, 64}, {60, 70, 90});
        // The visitor stops for 10 s partway across, so the truth is one stretch from 10 s to 26
        // s.
        visitor.pauseMs = 10000;
        script.objects = {visitor};
        return script;
    }
    // car
    SceneScript script = ClassBase(18, 40000);
    // Two fast 1.2 s crossings by wide, low shapes, at 10 s left to right and at 25 s right to
    // left.
    SceneObject car = Crossing(10000, 1200, {110, 45}, {40, 40, 160});
    car.top = 150;
    SceneObject back = Crossing(25000, 1200, {110, 45}, {180, 180, 180});
    back.top = 120;
    back.leftToRight = false;
    script.objects = {car, back};
    return script;
}

const std::vector<std::string>& SceneClassNames()
{
    // Holds every name that SceneClass matches, plus "car", which it reaches by default.
    static const std::vector<std::string> names = {"foliage",  "rain",   "night",  "lamp",
                                                   "exposure", "walker", "stands", "car"};
    return names;
}

int64_t NewYearMidnightUnixMs()
{
    // Local midnight on the first day of the year set below; the fields left zero set the time to
    // 00:00:00.
    std::tm local{};
    local.tm_year = 2025 - 1900;
    local.tm_mon = 0;
    local.tm_mday = 1;
    local.tm_isdst = -1;
    return int64_t(std::mktime(&local)) * 1000;
}
