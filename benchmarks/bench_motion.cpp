// Precision and recall of the motion detector on synthetic clips with known
// stretches of motion, and its CPU cost next to the cost of recording.
//
// Every clip is rendered with the recorder's time label, encoded by the
// recorder's own encoder (CAviWriter) and decoded again, so that the detector
// sees real compression noise; then each frame's luma goes to one detector per
// named sensitivity. Clips:
//   grainy   static room, strong sensor noise, four objects crossing
//   steps    16:9 picture between bars, light switched up and down, quick and
//            slow auto-exposure ramps, a flickering lamp; nothing moving
//   drift    light drifting up and down by 35 % every 30 s, two objects crossing
//   pattern  the synthetic camera: its bar and disc move in every frame, so the
//            whole clip is one stretch of motion (its stamp band changes in
//            every frame as well)
// The room clips start 15 s before a new year, so the label changes in every
// field once. Each clip is run with several seeds (room layout and noise); the
// figures are medians over the runs.
//
//   bench_motion [--runs N] [--verbose]

#include "EventScore.h"
#include "LumaPicture.h"
#include "MotionScene.h"
#include "RecordedClip.h"
#include "Statistics.h"
#include "TempDir.h"
#include "capture/PatternSource.h"
#include "motion/MotionDetector.h"
#include "recording/TimeLabel.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

constexpr int kFps = 25;
constexpr int64_t kStartToleranceMs = 1000;
const SensitivityLevel kLevels[] = {SensitivityLevel::Low, SensitivityLevel::Medium, SensitivityLevel::High};

struct Clip
{
    std::string name;
    int frameCount = 0;
    std::function<int64_t(int)> timeMs;
    std::function<cv::Mat(int)> frame;
    std::vector<MotionEvent> truth;
};

// A minute of a room, starting 15 s before a new year, so that the label
// changes in every field during the clip.
SceneScript MinuteOfRoom(uint32_t seed, double noiseSigma)
{
    SceneScript script;
    script.seed = seed;
    script.lengthMs = 60000;
    script.startUnixMs = NewYearMidnightUnixMs() - 15000;
    script.noiseSigma = noiseSigma;
    return script;
}

SceneScript GrainyScript(uint32_t seed)
{
    SceneScript script = MinuteOfRoom(seed, 12);
    SceneObject small = Crossing(20000, 3500, {32, 48}, {200, 190, 170}); // 2 %, fast, the other way
    small.top = 140;
    small.leftToRight = false;
    SceneObject slow = Crossing(30000, 12000, {40, 64}, {160, 60, 40}); // across in 12 s
    slow.top = 60;
    const SceneObject walker = Crossing(5000, 6000);                            // 3.3 % of the picture
    const SceneObject large = Crossing(48000, 5000, {48, 72}, {220, 220, 210}); // 4.5 %
    script.objects = {walker, small, slow, large};
    return script;
}

SceneScript StepsScript(uint32_t seed)
{
    SceneScript script = MinuteOfRoom(seed, 8);
    script.letterbox = true;
    script.lights = {
        {6000, 1.6, 0},     // lights on
        {12000, 1.0, 0},    // off again
        {18000, 0.5, 0},    // darker
        {24000, 1.0, 600},  // auto exposure catching up
        {30000, 1.4, 3000}, // and settling slowly
        {38000, 0.7, 0},    //
        {44000, 1.0, 0},    // a flickering lamp
        {44300, 0.7, 0},    //
        {44600, 1.0, 0},    //
        {44900, 0.7, 0},    //
        {52000, 0.4, 150},  //
    };
    return script;
}

SceneScript DriftScript(uint32_t seed)
{
    SceneScript script = MinuteOfRoom(seed, 8);
    script.driftAmplitude = 0.35;
    script.driftPeriodMs = 30000;
    SceneObject second = Crossing(37000, 6000, {40, 64}, {210, 200, 200});
    second.leftToRight = false;
    script.objects = {Crossing(9000, 6000), second};
    return script;
}

Clip SceneClip(const std::string& name, const SceneScript& script)
{
    auto scene = std::make_shared<MotionScene>(script);
    Clip clip;
    clip.name = name;
    clip.frameCount = scene->FrameCount();
    clip.timeMs = [scene](int i) { return scene->FrameTimeMs(i); };
    clip.frame = [scene](int i) { return scene->Frame(i); };
    clip.truth = scene->Truth();
    return clip;
}

Clip PatternClip(int64_t lengthMs)
{
    SourceSpec spec;
    spec.framesPerSecond = 1000; // frames as fast as they are taken; the clip's times are its own
    auto source = std::make_shared<PatternSource>(spec, 320, 240);
    const int64_t startMs = MinuteOfRoom(0, 0).startUnixMs;
    Clip clip;
    clip.name = "pattern";
    clip.frameCount = int(lengthMs * kFps / 1000);
    clip.timeMs = [startMs](int i) { return startMs + int64_t(i) * 1000 / kFps; };
    clip.frame = [source, startMs](int i) {
        cv::Mat frame;
        if (source->Grab(CaptureSource::Clock::now() + std::chrono::seconds(1)) == CaptureSource::GrabResult::Frame)
            if (const Picture* picture = source->Retrieve())
                frame = cv::Mat(picture->height, picture->width, CV_8UC3, const_cast<uint8_t*>(picture->data[0]),
                                size_t(picture->linesize[0]))
                            .clone();
        if (frame.empty())
            frame = cv::Mat(240, 320, CV_8UC3, cv::Scalar(0, 0, 0));
        DrawTimeLabel(frame, FormatLabelTime(time_t((startMs + int64_t(i) * 1000 / kFps) / 1000)));
        return frame;
    };
    clip.truth = {{startMs, clip.timeMs(clip.frameCount - 1)}};
    return clip;
}

// One detector's run over one clip.
struct LevelRun
{
    std::vector<MotionEvent> events;
    EventScore score;
    // How close the detector came to a false event: the longest stretch of
    // frames that counted as moving while nothing moved (1 s away from every
    // true stretch); an event needs MotionDetector::kMinDurationMs.
    int64_t longestStillMovingMs = 0;
    std::vector<double> startDelaysMs; // of the right events
};

struct RunResult
{
    std::map<SensitivityLevel, LevelRun> levels;
    double detectCpuSec = 0; // one detector ("中")
    double encodeCpuSec = 0;
    int frames = 0;
};

bool NearTruth(const Clip& clip, int64_t timeMs)
{
    return std::any_of(clip.truth.begin(), clip.truth.end(), [timeMs](const MotionEvent& stretch) {
        return timeMs >= stretch.startMs - 1000 && timeMs <= stretch.endMs + 1000;
    });
}

RunResult RunClip(const Clip& clip, const std::string& path)
{
    RunResult result;
    std::map<SensitivityLevel, MotionDetector> detectors;
    std::map<SensitivityLevel, int64_t> movingSinceMs; // -1: the last frame did not move
    for (SensitivityLevel level : kLevels) {
        detectors.emplace(level,
                          MotionDetector(MotionSettings{MotionDetection::On, LevelSensitivity(level)}));
        movingSinceMs[level] = -1;
    }
    RecordedClipCost cost;
    const bool ok = RecordAndReplay(
        path, clip.frameCount, clip.frame,
        [&](int i, const cv::Mat& bgr) {
            const cv::Mat luma = LumaOf(bgr);
            const int64_t timeMs = clip.timeMs(i);
            for (auto& [level, detector] : detectors) {
                LevelRun& run = result.levels[level];
                const double before = ThreadCpuSec();
                const MotionUpdate update =
                    detector.Feed(luma.data, luma.cols, luma.rows, int(luma.step[0]), timeMs);
                if (level == SensitivityLevel::Medium)
                    result.detectCpuSec += ThreadCpuSec() - before;
                if (update.ended)
                    run.events.push_back(*update.ended);

                const bool moving =
                    detector.ChangedFraction() >= ThresholdsFor(LevelSensitivity(level)).changedFraction;
                int64_t& since = movingSinceMs[level];
                if (!moving || NearTruth(clip, timeMs))
                    since = -1;
                else if (since < 0)
                    since = timeMs;
                else
                    run.longestStillMovingMs = std::max(run.longestStillMovingMs, timeMs - since);
            }
        },
        &cost);
    if (!ok)
        std::fprintf(stderr, "%s: the recorder round trip failed\n", clip.name.c_str());
    for (auto& [level, detector] : detectors) {
        LevelRun& run = result.levels[level];
        if (auto last = detector.Finish())
            run.events.push_back(*last);
        run.score = ScoreEvents(clip.truth, run.events, kStartToleranceMs);
        for (const MotionEvent& stretch : clip.truth)
            for (const MotionEvent& event : run.events)
                if (Matches(event, stretch, kStartToleranceMs))
                    run.startDelaysMs.push_back(double(event.startMs - stretch.startMs));
    }
    result.encodeCpuSec = cost.encodeCpuSec;
    result.frames = cost.framesDecoded;
    return result;
}

// "median [min-max]", or "n/a" for no values.
std::string Spread(std::vector<double> values)
{
    if (values.empty())
        return "n/a";
    const auto [least, most] = std::minmax_element(values.begin(), values.end());
    char text[40];
    std::snprintf(text, sizeof text, "%.2f [%.2f-%.2f]", Median(values), *least, *most);
    return text;
}

void PrintEvents(const Clip& clip, const std::vector<MotionEvent>& events)
{
    const int64_t origin = clip.timeMs(0);
    std::printf("      truth:");
    for (const MotionEvent& t : clip.truth)
        std::printf(" [%.2f, %.2f]", (t.startMs - origin) / 1000.0, (t.endMs - origin) / 1000.0);
    std::printf("\n      events:");
    for (const MotionEvent& e : events)
        std::printf(" [%.2f, %.2f]", (e.startMs - origin) / 1000.0, (e.endMs - origin) / 1000.0);
    std::printf("\n");
}

} // namespace

int main(int argc, char** argv)
{
    int runs = 5;
    bool verbose = false;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--verbose"))
            verbose = true;
    }
    TempDir dir;

    std::printf("Motion detector on recorded synthetic clips (encoded by CAviWriter, decoded by FFmpeg)\n");
    std::printf(
        "Thresholds: grid %dx%d, still after %lld ms, min duration %lld ms (gaps <= %lld ms), hold %lld ms\n",
        MotionDetector::kGridWidth, MotionDetector::kGridHeight, (long long)MotionDetector::kStillMs,
        (long long)MotionDetector::kMinDurationMs, (long long)MotionDetector::kGapMs,
        (long long)MotionDetector::kHoldMs);
    for (SensitivityLevel level : kLevels) {
        const MotionThresholds t = ThresholdsFor(LevelSensitivity(level));
        std::printf("  %s = %d: cell delta %.1f grey levels, changed area %.2f %% of the cells\n",
                    LevelName(level), LevelSensitivity(level), t.cellDelta, 100 * t.changedFraction);
    }
    std::printf(
        "An event is right when it overlaps a true stretch and starts within %lld ms of its start;\n"
        "every other event is false (also a split or late one). Medians over %d runs (seeds 1..%d).\n\n",
        (long long)kStartToleranceMs, runs, runs);

    double detectCpu = 0, encodeCpu = 0;
    int frames = 0;
    std::printf("%-8s %-4s %6s %6s %6s %13s %13s %11s %10s\n", "clip", "sens", "truths", "events", "false",
                "recall", "precision", "start late", "still run");
    std::printf("%-8s %-4s %6s %6s %6s %13s %13s %11s %10s\n", "", "", "", "", "", "med [min-max]",
                "med [min-max]", "med ms", "max ms");
    for (const std::string name : {"grainy", "steps", "drift", "pattern"}) {
        std::map<SensitivityLevel, std::vector<double>> recall, precision, events, falses, delays, stillRuns;
        int truths = 0;
        for (int run = 1; run <= runs; ++run) {
            const uint32_t seed = uint32_t(run);
            const Clip clip = name == "grainy"  ? SceneClip(name, GrainyScript(seed))
                              : name == "steps" ? SceneClip(name, StepsScript(seed))
                              : name == "drift" ? SceneClip(name, DriftScript(seed))
                                                : PatternClip(30000);
            const RunResult result = RunClip(clip, dir.file(name + ".avi"));
            truths = int(clip.truth.size());
            detectCpu += result.detectCpuSec;
            encodeCpu += result.encodeCpuSec;
            frames += result.frames;
            for (const auto& [level, levelRun] : result.levels) {
                const EventScore& score = levelRun.score;
                if (score.Recall() >= 0)
                    recall[level].push_back(score.Recall());
                if (score.Precision() >= 0)
                    precision[level].push_back(score.Precision());
                events[level].push_back(score.events);
                falses[level].push_back(score.falseEvents);
                delays[level].insert(delays[level].end(), levelRun.startDelaysMs.begin(),
                                     levelRun.startDelaysMs.end());
                stillRuns[level].push_back(double(levelRun.longestStillMovingMs));
                if (verbose) {
                    std::printf("    run %d %s:\n", run, LevelName(level));
                    PrintEvents(clip, levelRun.events);
                }
            }
        }
        for (SensitivityLevel level : kLevels) {
            std::printf("%-8s %-4s %6d %6.1f %6.1f %13s %13s %11s %10.0f\n", name.c_str(), LevelName(level),
                        truths, Median(events[level]), Median(falses[level]), Spread(recall[level]).c_str(),
                        Spread(precision[level]).c_str(),
                        delays[level].empty() ? "n/a" : std::to_string(int(Median(delays[level]))).c_str(),
                        *std::max_element(stillRuns[level].begin(), stillRuns[level].end()));
        }
    }
    std::printf(
        "(recall: n/a where nothing moves; precision: n/a where nothing was detected; start late: of the\n"
        " right events; still run: the longest stretch of frames counted as moving 1 s or more away\n"
        " from any true stretch, which an event needs %lld ms of)\n",
        (long long)MotionDetector::kMinDurationMs);

    const double minuteFrames = 60.0 * kFps;
    std::printf("\nCPU per camera-minute at %d fps (%d frames measured, 320x240):\n", kFps, frames);
    std::printf("  detection (one detector, luma in): %8.1f ms  (%.1f us a frame)\n",
                1000 * detectCpu / frames * minuteFrames, 1e6 * detectCpu / frames);
    std::printf("  recording (CAviWriter::WriteFrame): %8.1f ms  (%.1f us a frame)\n",
                1000 * encodeCpu / frames * minuteFrames, 1e6 * encodeCpu / frames);
    std::printf("  detection / recording: %.1f %%\n", 100 * detectCpu / encodeCpu);
    return 0;
}
