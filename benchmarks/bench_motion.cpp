// Precision and recall of the motion detector on synthetic clips with known
// stretches of motion, and its CPU cost next to the cost of recording.
//
// Every clip is rendered with the recorder's time label, encoded by the
// recorder's own encoder (CAviWriter) and decoded again, so that the detector
// sees real compression noise; then each frame's luma goes to one detector per
// named sensitivity. Clips:
//   grainy   static room, strong sensor noise, four objects crossing
//   steps    16:9 picture between bars, light switched up and down and
//            auto-exposure ramps, nothing moving
//   drift    light drifting slowly up and down, two objects crossing
//   pattern  the synthetic camera: its bar and disc move in every frame, so the
//            whole clip is one stretch of motion
// A clip is run with several noise seeds; the figures are medians over runs.
//
//   bench_motion [--runs N] [--verbose]

#include "EventScore.h"
#include "LumaPicture.h"
#include "MotionScene.h"
#include "RecordedClip.h"
#include "TempDir.h"
#include "capture/PatternSource.h"
#include "motion/MotionDetector.h"
#include "recording/CaptureLoop.h"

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

// Starts 15 s before a new year, so that the label changes in every field
// during the clip.
int64_t ClipStartMs()
{
    return NewYearMidnightUnixMs() - 15000;
}

SceneScript GrainyScript(uint32_t seed)
{
    SceneScript script;
    script.seed = seed;
    script.lengthMs = 60000;
    script.startUnixMs = ClipStartMs();
    script.noiseSigma = 12;
    SceneObject walker; // 40 x 64: 3.3 % of the picture
    walker.startMs = 5000;
    walker.durationMs = 6000;
    SceneObject small; // 32 x 48: 2 %, fast, the other way
    small.startMs = 20000;
    small.durationMs = 3500;
    small.size = {32, 48};
    small.top = 140;
    small.colour = {200, 190, 170};
    small.leftToRight = false;
    SceneObject slow = walker; // across in 12 s
    slow.startMs = 30000;
    slow.durationMs = 12000;
    slow.top = 60;
    slow.colour = {160, 60, 40};
    SceneObject large = walker; // 48 x 72: 4.5 %
    large.startMs = 48000;
    large.durationMs = 5000;
    large.size = {48, 72};
    large.colour = {220, 220, 210};
    script.objects = {walker, small, slow, large};
    return script;
}

SceneScript StepsScript(uint32_t seed)
{
    SceneScript script;
    script.seed = seed;
    script.lengthMs = 60000;
    script.startUnixMs = ClipStartMs();
    script.noiseSigma = 8;
    script.letterbox = true;
    script.lights = {
        {6000, 1.6, 0},    // lights on
        {12000, 1.0, 0},   // off again
        {18000, 0.5, 0},   // darker
        {24000, 1.0, 600}, // auto exposure catching up
        {32000, 1.4, 300}, //
        {40000, 0.7, 0},   //
        {48000, 1.0, 0},   //
        {54000, 0.4, 150}, //
    };
    return script;
}

SceneScript DriftScript(uint32_t seed)
{
    SceneScript script;
    script.seed = seed;
    script.lengthMs = 60000;
    script.startUnixMs = ClipStartMs();
    script.noiseSigma = 8;
    script.driftAmplitude = 0.35;
    script.driftPeriodMs = 30000;
    SceneObject first;
    first.startMs = 9000;
    first.durationMs = 6000;
    SceneObject second = first;
    second.startMs = 37000;
    second.colour = {210, 200, 200};
    second.leftToRight = false;
    script.objects = {first, second};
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
    const int64_t startMs = ClipStartMs();
    Clip clip;
    clip.name = "pattern";
    clip.frameCount = int(lengthMs * kFps / 1000);
    clip.timeMs = [startMs](int i) { return startMs + int64_t(i) * 1000 / kFps; };
    clip.frame = [source, startMs](int i) {
        cv::Mat frame;
        FrameSource::Clock::time_point captured;
        source->Read(frame, captured);
        DrawTimeLabel(frame, FormatLabelTime(time_t((startMs + int64_t(i) * 1000 / kFps) / 1000)));
        return frame;
    };
    clip.truth = {{startMs, clip.timeMs(clip.frameCount - 1)}};
    return clip;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    const size_t mid = values.size() / 2;
    return values.size() % 2 ? values[mid] : (values[mid - 1] + values[mid]) / 2;
}

struct RunResult
{
    std::map<SensitivityLevel, EventScore> scores;
    std::map<SensitivityLevel, std::vector<MotionEvent>> events;
    double detectCpuSec = 0; // one detector ("中")
    // Changed share of cells seen by each detector: highest well away from
    // any true stretch (1 s), and median inside them.
    std::map<SensitivityLevel, double> peakOutside;
    std::map<SensitivityLevel, std::vector<double>> inside;
    double encodeCpuSec = 0;
    int frames = 0;
};

RunResult RunClip(const Clip& clip, const std::string& path)
{
    RunResult result;
    std::map<SensitivityLevel, MotionDetector> detectors;
    for (SensitivityLevel level : kLevels)
        detectors.emplace(level, MotionDetector(MotionSettings{MotionDetection::On, LevelSensitivity(level)}));
    RecordedClipCost cost;
    const bool ok = RecordAndReplay(
        path, clip.frameCount, clip.frame,
        [&](int i, const cv::Mat& bgr) {
            const cv::Mat luma = LumaOf(bgr);
            for (auto& [level, detector] : detectors) {
                const double before = ThreadCpuSec();
                const MotionUpdate update =
                    detector.Feed(luma.data, luma.cols, luma.rows, int(luma.step[0]), clip.timeMs(i));
                if (level == SensitivityLevel::Medium)
                    result.detectCpuSec += ThreadCpuSec() - before;
                if (update.ended)
                    result.events[level].push_back(*update.ended);
                const int64_t t = clip.timeMs(i);
                bool near = false, within = false;
                for (const MotionEvent& stretch : clip.truth) {
                    near |= t >= stretch.startMs - 1000 && t <= stretch.endMs + 1000;
                    within |= t >= stretch.startMs && t <= stretch.endMs;
                }
                if (!near)
                    result.peakOutside[level] = std::max(result.peakOutside[level], detector.ChangedFraction());
                if (within)
                    result.inside[level].push_back(detector.ChangedFraction());
            }
        },
        &cost);
    if (!ok)
        std::fprintf(stderr, "%s: the recorder round trip failed\n", clip.name.c_str());
    for (auto& [level, detector] : detectors) {
        if (auto last = detector.Finish())
            result.events[level].push_back(*last);
        result.scores[level] = ScoreEvents(clip.truth, result.events[level], kStartToleranceMs);
    }
    result.encodeCpuSec = cost.encodeCpuSec;
    result.frames = cost.framesDecoded;
    return result;
}

std::string Figure(double value)
{
    if (value < 0)
        return "  n/a";
    char text[16];
    std::snprintf(text, sizeof text, "%5.2f", value);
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
    std::printf("Thresholds: grid %dx%d, still after %lld ms, min duration %lld ms (gaps <= %lld ms), hold %lld ms\n",
                MotionDetector::kGridWidth, MotionDetector::kGridHeight, (long long)MotionDetector::kStillMs,
                (long long)MotionDetector::kMinDurationMs, (long long)MotionDetector::kGapMs,
                (long long)MotionDetector::kHoldMs);
    for (SensitivityLevel level : kLevels) {
        const MotionThresholds t = ThresholdsFor(LevelSensitivity(level));
        std::printf("  %s = %d: cell delta %.1f grey levels, changed area %.2f %% of the cells\n", LevelName(level),
                    LevelSensitivity(level), t.cellDelta, 100 * t.changedFraction);
    }
    std::printf("An event is right when it overlaps a true stretch and starts within %lld ms of its start;\n"
                "every other event is false (also a split or late one). Medians over %d runs (seeds 1..%d).\n\n",
                (long long)kStartToleranceMs, runs, runs);

    double detectCpu = 0, encodeCpu = 0;
    int frames = 0;
    std::printf("%-8s %-4s %6s %6s %7s %7s %9s\n", "clip", "sens", "truths", "events", "false", "recall",
                "precision");
    for (const std::string name : {"grainy", "steps", "drift", "pattern"}) {
        std::map<SensitivityLevel, std::vector<double>> recall, precision, events, falses;
        int truths = 0;
        for (int run = 1; run <= runs; ++run) {
            const uint32_t seed = uint32_t(run);
            Clip clip = name == std::string("grainy")  ? SceneClip(name, GrainyScript(seed))
                        : name == std::string("steps") ? SceneClip(name, StepsScript(seed))
                        : name == std::string("drift") ? SceneClip(name, DriftScript(seed))
                                                       : PatternClip(30000);
            const RunResult result = RunClip(clip, dir.file(name + ".avi"));
            truths = int(clip.truth.size());
            detectCpu += result.detectCpuSec;
            encodeCpu += result.encodeCpuSec;
            frames += result.frames;
            for (SensitivityLevel level : kLevels) {
                const EventScore& s = result.scores.at(level);
                recall[level].push_back(s.Recall());
                precision[level].push_back(s.Precision());
                events[level].push_back(s.events);
                falses[level].push_back(s.falseEvents);
                if (verbose) {
                    std::printf("    run %d %s: changed cells: peak %.2f %% away from motion, median %.2f %% in it\n",
                                run, LevelName(level), 100 * (result.peakOutside.count(level) ? result.peakOutside.at(level) : 0.0),
                                100 * std::max(0.0, Median(result.inside.count(level) ? result.inside.at(level)
                                                                                        : std::vector<double>{})));
                    PrintEvents(clip, result.events.count(level) ? result.events.at(level)
                                                                 : std::vector<MotionEvent>{});
                }
            }
        }
        for (SensitivityLevel level : kLevels) {
            std::vector<double> definedPrecision;
            for (double p : precision[level])
                if (p >= 0)
                    definedPrecision.push_back(p);
            std::printf("%-8s %-4s %6d %6.1f %7.1f %7s %9s\n", name.c_str(), LevelName(level), truths,
                        Median(events[level]), Median(falses[level]), Figure(Median(recall[level])).c_str(),
                        Figure(Median(definedPrecision)).c_str());
        }
    }

    const double minuteFrames = 60.0 * kFps;
    std::printf("\nCPU per camera-minute at %d fps (%d frames measured, 320x240):\n", kFps, frames);
    std::printf("  detection (one detector, luma in): %8.1f ms  (%.1f us a frame)\n",
                1000 * detectCpu / frames * minuteFrames, 1e6 * detectCpu / frames);
    std::printf("  recording (CAviWriter::WriteFrame): %8.1f ms  (%.1f us a frame)\n",
                1000 * encodeCpu / frames * minuteFrames, 1e6 * encodeCpu / frames);
    std::printf("  detection / recording: %.1f %%\n", 100 * detectCpu / encodeCpu);
    return 0;
}
