// Grabs from 1, 4, 9 and 16 synthetic 30 fps cameras in one thread, the way
// the capture loop does, and prints per camera count: distinct frames per
// second per camera, the age of a frame when GrabFrame returns it (median and
// 99th percentile) and the CPU the whole process used.
//
//   bench_grab [seconds per run] [source size]
//
// Defaults: 3 s, 320x240. A larger source size (for example 1280x720) adds the
// cost of scaling every frame down to 320x240, as with an HD webcam.

#include "CpuTime.h"
#include "capture/CCameraDS.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

double Percentile(std::vector<double> values, double fraction)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const size_t index = std::min(values.size() - 1, size_t(fraction * double(values.size() - 1) + 0.5));
    return values[index];
}

struct Result
{
    double framesPerSecondMin = 0, framesPerSecondMean = 0;
    double ageMedianMs = 0, ageP99Ms = 0, ageMaxMs = 0;
    double cpuPercent = 0;
    long failedGrabs = 0;
};

// Builds one "pattern@30,size=<sourceSize>;" entry per camera, so 4 cameras at 320x240 give four
// such entries. The 1 passed to setenv replaces the previous run's list, which lets each call
// start from its own camera count.
Result Run(int cameraCount, double seconds, std::chrono::milliseconds pausePerPass,
           const std::string& sourceSize)
{
    std::string sources;
    for (int i = 0; i < cameraCount; ++i)
        sources += "pattern@30,size=" + sourceSize + ";";
    setenv("TORVANE_SOURCES", sources.c_str(), 1);

    std::vector<std::unique_ptr<CCameraDS>> cameras;
    for (int i = 0; i < cameraCount; ++i) {
        cameras.push_back(std::make_unique<CCameraDS>());
        if (!cameras.back()->Open(i, 320, 240)) {
            std::fprintf(stderr, "camera %d did not open\n", i);
            std::exit(1);
        }
        // The first grab happens before the clock starts, so opening and first-frame costs stay
        // out of the measured pass.
        cameras.back()->GrabFrame();
    }

    Result result;
    std::vector<long> distinct(size_t(cameraCount), 0);
    // Default-constructed time points are the clock's epoch, so the first successful grab of each
    // camera always counts as a distinct frame.
    std::vector<Clock::time_point> lastTime(static_cast<size_t>(cameraCount));
    std::vector<double> agesMs;
    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        for (int i = 0; i < cameraCount; ++i) {
            // A failed grab is counted under "nulls" and adds no age sample.
            if (!cameras[size_t(i)]->GrabFrame()) {
                ++result.failedGrabs;
                continue;
            }
            const Clock::time_point captured = cameras[size_t(i)]->LastFrameTime();
            // Ages from all cameras go into one pool, so the percentiles describe every grab, not
            // one camera.
            agesMs.push_back(std::chrono::duration<double, std::milli>(Clock::now() - captured).count());
            // A capture time no newer than the last one seen means GrabFrame returned the same
            // frame again; only newer times count. At 30 fps for 3 s that gives about 90 per
            // camera.
            if (captured > lastTime[size_t(i)]) {
                ++distinct[size_t(i)];
                lastTime[size_t(i)] = captured;
            }
        }
        if (pausePerPass.count() > 0)
            std::this_thread::sleep_for(pausePerPass);
    }
    const double wall = std::chrono::duration<double>(Clock::now() - start).count();
    // CPU seconds over wall seconds, so 1.5 CPU s in a 3 s run is 50%; with reader threads busy
    // this can exceed 100.
    result.cpuPercent = 100.0 * (CpuSeconds() - cpuStart) / wall;
    // Cameras are released only after the CPU figure is taken, so teardown is not counted.
    cameras.clear();

    // Starts far above any real rate so the first camera's rate replaces it.
    result.framesPerSecondMin = 1e9;
    for (long count : distinct) {
        result.framesPerSecondMin = std::min(result.framesPerSecondMin, double(count) / wall);
        // Each camera adds its rate divided by the camera count, which sums to the mean.
        result.framesPerSecondMean += double(count) / wall / cameraCount;
    }
    result.ageMedianMs = Percentile(agesMs, 0.5);
    result.ageP99Ms = Percentile(agesMs, 0.99);
    result.ageMaxMs = Percentile(agesMs, 1.0);
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    // A missing or non-numeric argument makes atof return 0, which the 0.5 s floor catches.
    const double seconds = argc > 1 ? std::max(0.5, std::atof(argv[1])) : 3.0;
    const std::string sourceSize = argc > 2 ? argv[2] : "320x240";
    std::printf(
        "Synthetic cameras at 30 fps, %s, grabbed at 320x240 in one thread; %.1f s per run; %u CPUs\n",
        sourceSize.c_str(), seconds, std::thread::hardware_concurrency());
    std::printf("CPU%% = whole process (readers + grabbing thread), 100%% = one core\n\n");
    for (const int pauseMs : {0, 20}) {
        std::printf("%s\n", pauseMs ? "With a 20 ms pause after each pass (as the capture loop does):"
                                    : "Grabbing back to back:");
        std::printf("%8s %12s %12s %12s %12s %12s %8s %8s\n", "cameras", "fps/cam min", "fps/cam mean",
                    "age med ms", "age p99 ms", "age max ms", "CPU %", "nulls");
        // Every count gets a fresh Run with its own source list and newly opened cameras.
        for (const int count : {1, 4, 9, 16}) {
            const Result r = Run(count, seconds, std::chrono::milliseconds(pauseMs), sourceSize);
            std::printf("%8d %12.1f %12.1f %12.1f %12.1f %12.1f %8.1f %8ld\n", count, r.framesPerSecondMin,
                        r.framesPerSecondMean, r.ageMedianMs, r.ageP99Ms, r.ageMaxMs, r.cpuPercent,
                        r.failedGrabs);
        }
        std::printf("\n");
    }
    return 0;
}
