// Cost of finding every frame of a fragmented MP4 recording (what a player
// needs before it can seek in the file, and what the index's facts count):
//  - Mp4Index, which reads box headers and the moof boxes only;
//  - libavformat's mp4 demuxer opened on the file (header and stream info);
//  - the same demuxer reading every packet, the only way it lists all of a
//    fragmented file's frames.
// Printed: median wall time of 5 runs each, and the bytes read from the file
// (rchar of /proc/self/io), for a finished file and one cut by a crash.
//
//   bench_mp4index [--minutes M] [--grain SIGMA]

#include "StampedCamera.h"
#include "Statistics.h"
#include "TempDir.h"
#include "media/Mp4Index.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <vector>

using namespace std::chrono;

namespace {

constexpr int64_t kStartMs = 1718000000000;

int64_t BytesRead()
{
    std::ifstream io("/proc/self/io");
    std::string key;
    int64_t value = 0;
    while (io >> key >> value)
        if (key == "rchar:")
            return value;
    return -1;
}

struct Cost
{
    double medianMs = 0;
    double megabytes = 0;
    int64_t frames = 0;
};

Cost Measure(const std::function<int64_t()>& run)
{
    std::vector<double> times;
    Cost cost;
    for (int i = 0; i < 5; ++i) {
        const int64_t before = BytesRead();
        const auto started = steady_clock::now();
        cost.frames = run();
        times.push_back(duration<double, std::milli>(steady_clock::now() - started).count());
        cost.megabytes = double(BytesRead() - before) / 1e6;
    }
    cost.medianMs = Percentile(times, 0.5);
    return cost;
}

int64_t WalkBoxes(const std::string& path)
{
    Mp4Index index;
    return index.Open(path) == MediaIndex::OpenResult::Opened ? index.SlotCount() : -1;
}

int64_t DemuxerOpen(const std::string& path, bool readPackets)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return -1;
    int64_t frames = 0;
    if (avformat_find_stream_info(format, nullptr) >= 0 && readPackets) {
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            frames += packet->stream_index == 0 ? 1 : 0;
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return frames;
}

} // namespace

int main(int argc, char** argv)
{
    int minutes = 10;
    double grain = 12;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--minutes") == 0)
            minutes = std::max(1, std::atoi(argv[i + 1]));
        else if (std::strcmp(argv[i], "--grain") == 0)
            grain = std::max(0.0, std::atof(argv[i + 1]));
    }
    av_log_set_level(AV_LOG_QUIET);
    TempDir dir;
    std::printf(
        "writing a %d-minute MP4 recording (320x240, 25 fps, grain %.0f) and a copy cut by a crash...\n",
        minutes, grain);
    std::fflush(stdout);
    std::string files[2];
    for (int crashed = 0; crashed < 2; ++crashed) {
        StampedCamera camera(dir.path(), 1 + crashed, kStartMs, 25);
        camera.SetGrain(grain);
        camera.SetContainer(Container::Mp4);
        if (!camera.RecordUntil(kStartMs + int64_t(minutes) * 60000) ||
            !camera.EndFile(crashed ? WrittenAs::Crashed : WrittenAs::Complete)) {
            std::fprintf(stderr, "cannot write the recording\n");
            return 1;
        }
        files[crashed] = camera.Files().front().path;
    }
    for (int crashed = 0; crashed < 2; ++crashed) {
        const std::string& path = files[crashed];
        struct stat st;
        ::stat(path.c_str(), &st);
        std::printf("\n%s file, %.1f MB          frames   median ms   MB read\n",
                    crashed ? "cut" : "finished", double(st.st_size) / 1e6);
        const struct
        {
            const char* what;
            std::function<int64_t()> run;
        } cases[] = {
            {"Mp4Index (boxes walked)", [&] { return WalkBoxes(path); }},
            {"demuxer opened", [&] { return DemuxerOpen(path, false); }},
            {"demuxer, every packet read", [&] { return DemuxerOpen(path, true); }},
        };
        for (const auto& c : cases) {
            const Cost cost = Measure(c.run);
            const std::string frames = cost.frames > 0 ? std::to_string(cost.frames) : "-";
            std::printf("  %-28s %8s %11.2f %9.2f\n", c.what, frames.c_str(), cost.medianMs, cost.megabytes);
        }
    }
    return 0;
}
