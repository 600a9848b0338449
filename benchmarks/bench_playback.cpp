// Costs of playing recordings back:
//  - seek latency, from the seek to every camera showing its picture for the
//    moment asked (median and 95th percentile): within the file shown, and
//    into another file (finished files with their AVI index, and files cut by
//    a crash, whose chunks are walked when opened);
//  - CPU per second of wall time while playing at 1x and 16x, one camera and
//    four, with each new picture converted for display as the window does.
//
//   bench_playback [--minutes M] [--seeks N] [--grain SIGMA] [--container avi|mp4]
//
// The recordings come from stamped synthetic cameras with sensor noise (the
// grain makes the pictures the size a webcam's are; its size is printed), in
// 3-minute files, written before the measurements: AVI (XVID, the default) or
// MP4 (H.264 in fragmented MP4, whose files cut by a crash are read as they are).

#include "CpuTime.h"
#include "StampedCamera.h"
#include "Statistics.h"
#include "TempDir.h"
#include "media/MediaIndex.h"
#include "playback/PlaybackGroup.h"
#include "playback/RecordingCatalog.h"
#include "recording/FrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/log.h>
}

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <thread>
#include <vector>

using namespace std::chrono;

namespace {

constexpr int64_t kStartMs = 1718000000000;
constexpr int64_t kFileMs = 3 * 60 * 1000;

bool Settled(const PlaybackGroup::Presentation& p)
{
    bool settled = !p.waiting;
    for (const auto& c : p.cameras)
        settled = settled && c.view.ready && c.view.shows != CameraShows::Loading;
    return settled;
}

// Milliseconds from each seek until every camera shows its picture.
std::vector<double> SeekLatencies(RecordingCatalog& catalog, int camera, int64_t totalMs, int seeks,
                                  bool acrossFiles)
{
    PlaybackGroup group;
    group.SetCameras({camera});
    group.SetRecordings(camera, catalog.Recordings(camera, kStartMs - 1, kStartMs + totalMs + 1));
    std::mt19937 random(42);
    std::vector<double> latencies;
    int64_t at = kStartMs + 1000;
    group.Seek(at);
    while (!Settled(group.Present()))
        std::this_thread::sleep_for(microseconds(200));
    const int64_t files = totalMs / kFileMs;
    for (int i = 0; i < seeks; ++i) {
        const int64_t file = (at - kStartMs) / kFileMs;
        int64_t target = file;
        if (acrossFiles && files > 1)
            target = (file + 1 + int64_t(random() % uint32_t(files - 1))) % files;
        at = kStartMs + target * kFileMs + int64_t(random() % uint32_t(kFileMs - 100));
        const auto started = steady_clock::now();
        group.Seek(at);
        while (!Settled(group.Present()))
            std::this_thread::sleep_for(microseconds(200));
        latencies.push_back(duration<double, std::milli>(steady_clock::now() - started).count());
    }
    return latencies;
}

struct PlayCost
{
    double cpuPerSecond = 0;
    double recordedPerSecond = 0; // seconds of recording shown per second
    double heldMs = 0;            // wall time the clock waited for a camera's picture
};

// Plays for wallSec from 5 s before a file boundary, presenting at 60 Hz and
// converting each new picture to BGRA at its own size, as the window does.
PlayCost Play(RecordingCatalog& catalog, const std::vector<int>& cameras, int64_t totalMs, double speed,
              double wallSec)
{
    PlaybackGroup group;
    group.SetCameras(cameras);
    for (int camera : cameras)
        group.SetRecordings(camera, catalog.Recordings(camera, kStartMs - 1, kStartMs + totalMs + 1));
    group.Seek(kStartMs + kFileMs - 5000);
    while (!Settled(group.Present()))
        std::this_thread::sleep_for(milliseconds(1));
    std::vector<PictureScaler> scalers(cameras.size());
    std::vector<const AVFrame*> shown(cameras.size(), nullptr);
    std::vector<uint8_t> pixels(320 * 240 * 4);

    group.SetSpeed(speed);
    group.Play();
    const double cpuBefore = CpuSeconds();
    const auto started = steady_clock::now();
    int64_t firstMs = -1, lastMs = -1;
    PlayCost cost;
    auto previous = started;
    for (auto next = started; steady_clock::now() - started < duration<double>(wallSec);
         next += microseconds(16667)) {
        std::this_thread::sleep_until(next);
        const PlaybackGroup::Presentation p = group.Present();
        const auto now = steady_clock::now();
        if (p.waiting)
            cost.heldMs += duration<double, std::milli>(now - previous).count();
        previous = now;
        for (size_t i = 0; i < p.cameras.size(); ++i) {
            const SharedFrame& frame = p.cameras[i].view.frame;
            if (frame && frame.get() != shown[i]) {
                shown[i] = frame.get();
                scalers[i].ToBgra(frame.get(), frame->width, frame->height, pixels.data(), frame->width * 4);
            }
        }
        if (firstMs < 0)
            firstMs = p.positionMs;
        lastMs = p.positionMs;
    }
    const double wall = duration<double>(steady_clock::now() - started).count();
    cost.cpuPerSecond = (CpuSeconds() - cpuBefore) / wall;
    cost.recordedPerSecond = (lastMs - firstMs) / 1000.0 / wall;
    return cost;
}

} // namespace

int main(int argc, char** argv)
{
    int minutes = 6;
    int seeks = 100;
    double grain = 12;
    Container container = Container::Avi;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--container") == 0)
            container = std::strcmp(argv[i + 1], "mp4") == 0 ? Container::Mp4 : Container::Avi;
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::max(6, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--seeks") == 0)
            seeks = std::max(10, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--grain") == 0)
            grain = std::max(0.0, std::atof(argv[i + 1]));
    }
    const int64_t totalMs = int64_t(minutes) * 60000;
    av_log_set_level(AV_LOG_ERROR); // the encoders' statistics would bury the figures

    TempDir dir;
    CVideoDb db;
    if (!db.Open(dir.file("video.db")) || db.EnsureSchema() != CVideoDb::SchemaResult::Ready) {
        std::fprintf(stderr, "cannot make the index\n");
        return 1;
    }
    // Cameras 1, 3 and 4: finished files; camera 2: every file cut by a crash.
    std::printf("writing %d minutes of 4 cameras in 3-minute %s files...\n", minutes, ExtensionOf(container));
    std::fflush(stdout);
    const auto writing = steady_clock::now();
    for (int camera = 1; camera <= 4; ++camera) {
        StampedCamera writer(dir.path(), camera, kStartMs + camera * 7, 25, &db);
        writer.SetGrain(grain);
        writer.SetContainer(container);
        for (int64_t at = kStartMs; at < kStartMs + totalMs; at += kFileMs) {
            if (!writer.RecordUntil(at + kFileMs) ||
                !writer.EndFile(camera == 2 ? WrittenAs::Crashed : WrittenAs::Complete)) {
                std::fprintf(stderr, "cannot write the recordings\n");
                return 1;
            }
        }
    }
    db.Close();
    std::printf("  (%.0f s)\n", duration<double>(steady_clock::now() - writing).count());
    RecordingCatalog catalog;
    if (!catalog.Open(dir.file("video.db")))
        return 1;
    {
        const std::vector<RecordingFile> files = catalog.Recordings(1, kStartMs - 1, kStartMs + totalMs);
        std::unique_ptr<MediaIndex> index = files.empty() ? nullptr : MediaIndex::ForFile(files.front().path);
        if (index && index->Open(files.front().path) == MediaIndex::OpenResult::Opened) {
            int64_t bytes = 0;
            std::vector<uint8_t> data;
            for (int64_t slot = 0; slot < index->SlotCount(); ++slot)
                bytes += index->ReadChunk(slot, data) ? int64_t(data.size()) : 0;
            std::printf("  %.1f KB per picture, %lld pictures per file\n",
                        bytes / 1024.0 / double(index->SlotCount()), (long long)index->SlotCount());
        }
    }

    std::printf("\nseek latency, %d seeks each (ms)      median    95th\n", seeks);
    struct
    {
        const char* what;
        int camera;
        bool across;
    } const cases[] = {
        {"within a file (finished)", 1, false},
        {"across files (finished)", 1, true},
        {"within a file (cut by a crash)", 2, false},
        {"across files (cut by a crash)", 2, true},
    };
    for (const auto& c : cases) {
        const std::vector<double> latencies = SeekLatencies(catalog, c.camera, totalMs, seeks, c.across);
        std::printf("  %-36s %7.1f %7.1f\n", c.what, Percentile(latencies, 0.5), Percentile(latencies, 0.95));
    }

    std::printf("\nplaying 10 s over a file boundary  CPU s per s  recorded s per s  clock held (ms)\n");
    for (const std::vector<int>& cameras : {std::vector<int>{1}, std::vector<int>{1, 2, 3, 4}}) {
        for (const double speed : {1.0, 16.0}) {
            const PlayCost cost = Play(catalog, cameras, totalMs, speed, 10.0);
            std::printf("  %zu camera%s at %4.0fx               %8.3f %14.2f %16.0f\n", cameras.size(),
                        cameras.size() > 1 ? "s" : " ", speed, cost.cpuPerSecond, cost.recordedPerSecond,
                        cost.heldMs);
        }
    }
    return 0;
}
