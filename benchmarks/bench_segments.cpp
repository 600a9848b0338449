// What cutting recordings into segments costs a camera: synthetic 25 fps
// cameras recorded in-process with very short segments, and for every
// boundary the wait between the last frame of one file and the first of the
// next (by the capture times the frames carry), and the frames lost or doubled
// there.
//
//   bench_segments [--seconds S] [--segment S] [--cameras N] [--repeat R]

#include "FakeRecordingIndex.h"
#include "RecordingChecks.h"
#include "TempDir.h"
#include "capture/DeviceList.h"
#include "recording/RecordingSession.h"

#include <QCoreApplication>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

struct Boundaries
{
    std::vector<double> gapsMs; // first frame of a file minus last frame of the one before
    int lost = 0;
    int doubled = 0;
};

Boundaries Run(int cameras, int seconds, int segmentSec)
{
    int argc = 1;
    char name[] = "bench_segments";
    char* argv[] = {name, nullptr};
    QCoreApplication app(argc, argv);
    TempDir dir;
    std::string sources;
    for (int i = 0; i < cameras; ++i)
        sources += i ? ";pattern@25" : "pattern@25";
    setenv("TORVANE_SOURCES", sources.c_str(), 1);
    setenv("TORVANE_NO_V4L2", "1", 1);
    RecordingSession::Plan plan;
    const std::vector<DeviceEntry> devices = ListDevices();
    for (size_t i = 0; i < devices.size(); ++i)
        plan.cameras.push_back({int(i), devices[i], {}});
    plan.recordFolder = dir.path();
    plan.segmentLength = std::chrono::seconds(segmentSec);
    FakeRecordingIndex index;
    RecordingSession session(&index);
    session.Start(plan);
    QTimer::singleShot(seconds * 1000, &session, [&session] { session.Stop(); });
    QObject::connect(&session, &RecordingSession::recordingEnded, &app, &QCoreApplication::quit);
    app.exec();

    Boundaries result;
    for (int camera = 1; camera <= cameras; ++camera) {
        std::vector<FakeRecordingIndex::Recording> files = index.RecordingsOf(camera);
        std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) { return a.startMs < b.startMs; });
        int64_t lastNumber = -1, lastTimeMs = 0;
        for (const auto& file : files) {
            const std::vector<StampedFrame> frames = StampedFrames(file.path);
            if (frames.empty())
                continue;
            if (lastNumber >= 0) {
                result.gapsMs.push_back(double(frames.front().timeMs - lastTimeMs));
                const int64_t step = frames.front().number - lastNumber;
                result.lost += step > 1 ? int(step - 1) : 0;
                result.doubled += step < 1 ? 1 : 0;
            }
            lastNumber = frames.back().number;
            lastTimeMs = frames.back().timeMs;
        }
    }
    return result;
}

} // namespace

int main(int argc, char** argv)
{
    int seconds = 30, segment = 2, cameras = 4, repeat = 1;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atoi(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--segment"))
            segment = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--cameras"))
            cameras = std::max(1, std::atoi(argv[i + 1]));
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::max(1, std::atoi(argv[i + 1]));
    }
    // The recorder's log lines would come between the figures.
    const int devNull = open("/dev/null", O_WRONLY);
    const int console = dup(STDERR_FILENO);
    std::printf("%d cameras at 25 fps, %d s segments, %d s a run; frame interval 40 ms\n", cameras, segment, seconds);
    std::printf("%4s %11s %14s %14s %12s %6s %8s\n", "run", "boundaries", "median gap ms", "longest gap ms",
                "p95 gap ms", "lost", "doubled");
    for (int r = 0; r < repeat; ++r) {
        dup2(devNull, STDERR_FILENO);
        Boundaries b = Run(cameras, seconds, segment);
        dup2(console, STDERR_FILENO);
        std::sort(b.gapsMs.begin(), b.gapsMs.end());
        const auto at = [&b](double q) { return b.gapsMs.empty() ? 0.0 : b.gapsMs[size_t(q * (b.gapsMs.size() - 1))]; };
        std::printf("%4d %11zu %14.0f %14.0f %12.0f %6d %8d\n", r + 1, b.gapsMs.size(), at(0.5),
                    b.gapsMs.empty() ? 0.0 : b.gapsMs.back(), at(0.95), b.lost, b.doubled);
        std::fflush(stdout);
    }
    return 0;
}
