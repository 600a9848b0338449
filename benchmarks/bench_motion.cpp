// The motion detector on clips with known stretches of motion, before and
// after it was rebuilt on OpenCV's background subtractor, and its CPU cost.
//
// Real footage (OpenCV's sample videos, Debian package opencv-doc; labelled by
// hand from their frames):
//   tree     a tree in the wind outside a window, 320x240, 30 s, looped 3
//            times; near the end of each loop a hand comes into the picture
//            and stays (from 23.13 s of each loop)
//   lawn     pedestrians filmed from above (vtest.avi, 768x576), the 320x240
//            part showing the lawn below the footpath: grass only, then two
//            people cross it (53.5-60.5 s), then one more (66.0-70.8 s)
//   street   the whole of vtest.avi scaled to 320x240: people on the footpath
//            all the time, one stretch of 79.5 s
// Synthetic scenes (MotionScene; encoded by the recorder's own encoder and
// decoded again, so that the detector sees real compression noise):
//   foliage  two leafy shapes swinging 5-20 px at 0.5-2 Hz for 2 minutes
//   rain     80 streaks a frame, anew each frame, for a minute
//   night    a dark room (a quarter of the light) with sensor noise sigma 12
//   lamp     a lamp switched on and off every 10 s (x1.8)
//   exposure a slow auto-exposure ramp: x1.6 over 20 s and back
//   walker   a person crossing in 6 s, twice, among swaying foliage
//   stands   a person who walks in, stands still 10 s and walks on
//   car      a car crossing fast (1.2 s), twice
// A true stretch is found when an event overlaps it and starts within 1 s of
// its start; every other event is false (also a second event in one stretch).
// "person" counts events marked as having a person in them ("有人"): on the
// lawn and street clips they are people; the hand and the synthetic shapes are
// not.
//
//   bench_motion [--clips a,b,...] [--verbose]

#include "EventScore.h"
#include "LumaPicture.h"
#include "MotionScene.h"
#include "RecordedClip.h"
#include "Statistics.h"
#include "TempDir.h"
#include "motion/MotionDetector.h"
#include "motion_before/GridMotionDetector.h"

#include <opencv2/imgproc.hpp>
#include <opencv2/videoio.hpp>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr int64_t kStartToleranceMs = 1000;
const SensitivityLevel kLevels[] = {SensitivityLevel::Low, SensitivityLevel::Medium, SensitivityLevel::High};
const char* const kSampleFolder = "/usr/share/doc/opencv-doc/examples/data/";

// One frame as a camera channel has it: the recording's luma (320x240) and
// the camera's own picture in grey (full size).
struct ClipFrame
{
    cv::Mat luma;
    cv::Mat fullGrey;
    int64_t timeMs = 0;
};

struct Clip
{
    std::string name;
    std::vector<MotionEvent> truth;
    bool people = false; // the moving things are people
    // Calls each(frame) for every frame in order; false when the clip is missing.
    std::function<bool(const std::function<void(const ClipFrame&)>&)> play;
};

// --- Real footage -------------------------------------------------------

struct DecodedFrame
{
    cv::Mat bgr;
    int64_t timeMs;
};

// The clip's distinct pictures with their presentation times.
std::vector<DecodedFrame> DecodeAll(const std::string& path,
                                    const std::function<cv::Mat(const cv::Mat&)>& crop)
{
    std::vector<DecodedFrame> frames;
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat bgr;
    while (capture.isOpened() && capture.read(bgr))
        frames.push_back({crop(bgr).clone(), int64_t(capture.get(cv::CAP_PROP_POS_MSEC))});
    return frames;
}

ClipFrame FrameOf(const cv::Mat& full, int64_t timeMs)
{
    ClipFrame frame;
    frame.timeMs = timeMs;
    cv::cvtColor(full, frame.fullGrey, cv::COLOR_BGR2GRAY);
    if (full.cols == 320 && full.rows == 240)
        frame.luma = frame.fullGrey;
    else
        cv::resize(frame.fullGrey, frame.luma, cv::Size(320, 240), 0, 0, cv::INTER_AREA);
    return frame;
}

Clip TreeClip()
{
    Clip clip;
    clip.name = "tree";
    constexpr int kLoops = 3;
    constexpr int64_t kLoopMs = 29600, kHandMs = 23133;
    for (int loop = 0; loop < kLoops; ++loop)
        clip.truth.push_back({loop * kLoopMs + kHandMs, (loop + 1) * kLoopMs - 67});
    clip.play = [](const std::function<void(const ClipFrame&)>& each) {
        // Few distinct pictures (2.3 a second): a camera at 15 fps repeats them.
        const std::vector<DecodedFrame> frames =
            DecodeAll(std::string(kSampleFolder) + "tree.avi", [](const cv::Mat& m) { return m; });
        if (frames.empty())
            return false;
        for (int loop = 0; loop < kLoops; ++loop) {
            size_t shown = 0;
            for (int64_t t = 0; t < kLoopMs; t += 1000 / 15) {
                while (shown + 1 < frames.size() && frames[shown + 1].timeMs <= t)
                    ++shown;
                each(FrameOf(frames[shown].bgr, loop * kLoopMs + t));
            }
        }
        return true;
    };
    return clip;
}

// vtest.avi, cropped, frame by frame (10 fps).
Clip VtestClip(const std::string& name, cv::Rect crop, std::vector<MotionEvent> truth)
{
    Clip clip;
    clip.name = name;
    clip.truth = std::move(truth);
    clip.people = true;
    clip.play = [crop](const std::function<void(const ClipFrame&)>& each) {
        cv::VideoCapture capture(std::string(kSampleFolder) + "vtest.avi", cv::CAP_FFMPEG);
        cv::Mat bgr;
        int index = 0;
        while (capture.isOpened() && capture.read(bgr))
            each(FrameOf(crop.area() ? bgr(crop) : bgr, int64_t(index++) * 100));
        return index > 0;
    };
    return clip;
}

// --- Synthetic scenes ----------------------------------------------------

Clip SceneClip(const std::string& name, const std::string& folder)
{
    auto scene = std::make_shared<MotionScene>(SceneClass(name));
    Clip clip;
    clip.name = name;
    clip.truth = scene->Truth();
    const std::string path = folder + "/" + name + ".avi";
    clip.play = [scene, path](const std::function<void(const ClipFrame&)>& each) {
        return RecordAndReplay(
            path, scene->FrameCount(), [&](int i) { return scene->Frame(i); },
            [&](int i, const cv::Mat& bgr) {
                ClipFrame frame;
                frame.luma = LumaOf(bgr);
                frame.fullGrey = frame.luma;
                frame.timeMs = scene->FrameTimeMs(i);
                each(frame);
            });
    };
    return clip;
}

// --- Runs ----------------------------------------------------------------

struct Tally
{
    EventScore score;
    int personEvents = 0;
    std::vector<MotionEvent> events;
};

template <typename Detector> struct Runner
{
    Detector detector;
    std::vector<MotionEvent> events;
    double cpuSec = 0;
    int frames = 0;

    void Feed(const ClipFrame& frame)
    {
        const double before = ThreadCpuSec();
        const MotionUpdate update = detector.Feed(frame.luma.data, frame.luma.cols, frame.luma.rows,
                                                  int(frame.luma.step[0]), frame.timeMs);
        cpuSec += ThreadCpuSec() - before;
        ++frames;
        if (update.ended)
            events.push_back(*update.ended);
    }
    void Finish()
    {
        if (auto last = detector.Finish())
            events.push_back(*last);
    }
};

std::string Counts(const Tally& tally)
{
    char text[32];
    std::snprintf(text, sizeof text, "%d/%d/%d", tally.score.found, tally.score.truths - tally.score.found,
                  tally.score.falseEvents);
    return text;
}

void PrintEvents(const char* what, const std::vector<MotionEvent>& events, int64_t originMs)
{
    std::printf("      %s:", what);
    for (const MotionEvent& e : events)
        std::printf(" [%.2f, %.2f%s]", (e.startMs - originMs) / 1000.0, (e.endMs - originMs) / 1000.0,
                    e.person ? " 有人" : "");
    std::printf("\n");
}

struct CpuFigures
{
    double beforeSec = 0, afterSec = 0, knnSec = 0, personSec = 0;
    int beforeFrames = 0, afterFrames = 0, knnFrames = 0, personChecks = 0;
};

void RunClip(const Clip& clip, bool verbose, CpuFigures& cpu)
{
    std::vector<Runner<GridMotionDetector>> before;
    std::vector<Runner<MotionDetector>> after;
    for (SensitivityLevel level : kLevels) {
        const MotionSettings settings{MotionDetection::On, LevelSensitivity(level)};
        before.push_back({GridMotionDetector(settings)});
        after.push_back({MotionDetector(settings)});
    }
    Runner<MotionDetector> knn{MotionDetector(MotionSettings{}, BackgroundModel::Knn)};
    int64_t originMs = -1;
    int looks = 0, hits = 0; // person looks at 中, and those that saw one
    const bool played = clip.play([&](const ClipFrame& frame) {
        if (originMs < 0)
            originMs = frame.timeMs;
        for (auto& runner : before)
            runner.Feed(frame);
        for (auto& runner : after) {
            runner.Feed(frame);
            if (runner.detector.WantsPersonCheck(frame.timeMs)) {
                const double start = ThreadCpuSec();
                const bool seen = runner.detector.CheckPerson(frame.fullGrey, frame.timeMs);
                if (&runner == &after[1]) {
                    cpu.personSec += ThreadCpuSec() - start;
                    ++cpu.personChecks;
                    ++looks;
                    hits += seen ? 1 : 0;
                }
            }
        }
        knn.Feed(frame);
    });
    if (!played) {
        std::printf("%-9s (missing: install opencv-doc)\n", clip.name.c_str());
        return;
    }
    std::vector<MotionEvent> truth = clip.truth;
    for (MotionEvent& stretch : truth) // real clips are labelled from their start
        if (stretch.startMs < originMs)
            stretch.startMs += originMs, stretch.endMs += originMs;
    auto tally = [&](auto& runner) {
        runner.Finish();
        Tally result;
        result.events = runner.events;
        result.score = ScoreEvents(truth, runner.events, kStartToleranceMs);
        result.personEvents = int(std::count_if(runner.events.begin(), runner.events.end(),
                                                [](const MotionEvent& e) { return e.person; }));
        return result;
    };
    std::vector<Tally> beforeTallies, afterTallies;
    for (auto& runner : before)
        beforeTallies.push_back(tally(runner));
    for (auto& runner : after)
        afterTallies.push_back(tally(runner));
    const Tally knnTally = tally(knn);

    std::printf("%-9s %6zu", clip.name.c_str(), truth.size());
    for (const Tally& t : beforeTallies)
        std::printf(" %9s", Counts(t).c_str());
    std::printf("  |");
    for (const Tally& t : afterTallies)
        std::printf(" %9s", Counts(t).c_str());
    std::printf("  | %9s", Counts(knnTally).c_str());
    const Tally& medium = afterTallies[1];
    std::printf("  | %d of %d events, %d of %d looks %s\n", medium.personEvents, int(medium.events.size()),
                hits, looks, clip.people ? "(people)" : "(no people)");
    if (verbose) {
        PrintEvents("truth", truth, originMs);
        for (size_t i = 0; i < 3; ++i) {
            PrintEvents((std::string("before ") + LevelName(kLevels[i])).c_str(), beforeTallies[i].events,
                        originMs);
            PrintEvents((std::string("after  ") + LevelName(kLevels[i])).c_str(), afterTallies[i].events,
                        originMs);
        }
        PrintEvents("knn    中", knnTally.events, originMs);
    }
    cpu.beforeSec += before[1].cpuSec, cpu.beforeFrames += before[1].frames;
    cpu.afterSec += after[1].cpuSec, cpu.afterFrames += after[1].frames;
    cpu.knnSec += knn.cpuSec, cpu.knnFrames += knn.frames;
}

// Cost per frame with 16 cameras' detectors taking turns on one thread (the
// working sets of 16 models compete for the caches, as in the recorder).
template <typename Detector>
double CostAtSixteen(const std::vector<cv::Mat>& lumas, std::function<Detector()> make)
{
    constexpr int kCameras = 16;
    std::vector<Detector> detectors;
    for (int i = 0; i < kCameras; ++i)
        detectors.push_back(make());
    std::vector<double> perFrameUs;
    const double start = ThreadCpuSec();
    int frames = 0;
    for (size_t f = 0; f < lumas.size(); ++f)
        for (int c = 0; c < kCameras; ++c) {
            const cv::Mat& luma = lumas[(f + size_t(c) * 37) % lumas.size()];
            detectors[size_t(c)].Feed(luma.data, luma.cols, luma.rows, int(luma.step[0]), int64_t(f) * 40);
            ++frames;
        }
    return 1e6 * (ThreadCpuSec() - start) / frames;
}

} // namespace

int main(int argc, char** argv)
{
    bool verbose = false;
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
        else if (!std::strcmp(argv[i], "--clips") && i + 1 < argc)
            only = std::string(",") + argv[++i] + ",";
    }
    TempDir dir;
    std::vector<Clip> clips = {
        TreeClip(),
        VtestClip("lawn", cv::Rect(0, 336, 320, 240), {{53500, 60500}, {66000, 70800}}),
        VtestClip("street", cv::Rect(), {{0, 79400}}),
    };
    for (const char* name : {"foliage", "rain", "night", "lamp", "exposure", "walker", "stands", "car"})
        clips.push_back(SceneClip(name, dir.path()));

    std::printf("Motion events per clip: found/missed/false (a true stretch is found by an event starting\n"
                "within %lld ms of it; every other event is false)\n\n",
                (long long)kStartToleranceMs);
    std::printf("%-9s %6s %29s  | %29s  | %9s  | %s\n", "", "", "BEFORE (80x60 grid)", "AFTER (MOG2)", "KNN",
                "有人 (after, 中)");
    std::printf("%-9s %6s %9s %9s %9s  | %9s %9s %9s  | %9s  |\n", "clip", "truths", "低", "中", "高", "低",
                "中", "高", "中");
    CpuFigures cpu;
    for (const Clip& clip : clips)
        if (only.empty() || only.find("," + clip.name + ",") != std::string::npos)
            RunClip(clip, verbose, cpu);

    std::printf("\nCPU per frame (320x240 luma in), this run's clips, one camera:\n");
    std::printf("  before (grid)  %7.1f us\n",
                cpu.beforeFrames ? 1e6 * cpu.beforeSec / cpu.beforeFrames : 0.0);
    std::printf("  after (MOG2)   %7.1f us\n", cpu.afterFrames ? 1e6 * cpu.afterSec / cpu.afterFrames : 0.0);
    std::printf("  KNN instead    %7.1f us\n", cpu.knnFrames ? 1e6 * cpu.knnSec / cpu.knnFrames : 0.0);
    if (cpu.personChecks)
        std::printf(
            "  person look (HOG on the camera's picture, while an event runs, at most 2/s): %.2f ms a "
            "look, %d looks\n",
            1e3 * cpu.personSec / cpu.personChecks, cpu.personChecks);

    // 16 cameras at 25 fps: the lawn clip's frames, each camera at another place in it.
    std::vector<cv::Mat> lumas;
    VtestClip("lawn", cv::Rect(0, 336, 320, 240), {}).play([&](const ClipFrame& frame) {
        if (lumas.size() < 400)
            lumas.push_back(frame.luma.clone());
    });
    if (lumas.empty()) {
        MotionScene scene(SceneClass("walker"));
        for (int i = 0; i < 400; ++i)
            lumas.push_back(LumaOf(scene.Frame(i)));
    }
    std::vector<double> beforeUs, afterUs;
    for (int repeat = 0; repeat < 3; ++repeat) {
        beforeUs.push_back(CostAtSixteen<GridMotionDetector>(lumas, [] { return GridMotionDetector(); }));
        afterUs.push_back(CostAtSixteen<MotionDetector>(lumas, [] { return MotionDetector(); }));
    }
    std::printf("\nCPU per camera and frame, 16 cameras taking turns on one thread (median of 3):\n");
    std::printf(
        "  before %.1f us, after %.1f us (x%.1f); 16 cameras at 25 fps: before %.1f %%, after %.1f %% "
        "of one core\n",
        Median(beforeUs), Median(afterUs), Median(afterUs) / Median(beforeUs),
        100 * Median(beforeUs) * 16 * 25 / 1e6, 100 * Median(afterUs) * 16 * 25 / 1e6);
    return 0;
}
