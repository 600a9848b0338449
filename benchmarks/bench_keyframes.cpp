// What key frames a second apart cost in file size against two seconds
// apart: the same grainy synthetic camera (a moving pattern with fresh
// grain of 40 grey levels on every pixel, drawn at 320x240 as the recorder
// asks `pattern,noise=40` to; --scaled draws at 640x480 and lets the writer
// scale, which averages the grain down) written with both intervals, at 25 fps
// and at 10 fps (slots filled with repeats). Capture times are made up, so
// the run takes as long as the encoding, not the minutes recorded.
//
//   bench_keyframes [--minutes M] [--scaled]   (15 minutes by default)

#include "TempDir.h"
#include "recording/CAviWriter.h"

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

int64_t SizeOf(const std::string& path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

struct Written
{
    int64_t bytes = 0;
    int64_t keyFrames = 0;
    double encodeSec = 0;
};

Written Record(const std::string& path, double minutes, double fps, int keySlots, bool scaled)
{
    const int kWidth = scaled ? 640 : 320, kHeight = scaled ? 480 : 240;
    constexpr int kNoise = 40;
    cv::Mat background(kHeight, kWidth, CV_8UC3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            background.at<cv::Vec3b>(y, x) =
                cv::Vec3b(uchar(64 + 128 * x / kWidth), uchar(64 + 128 * y / kHeight), 96);
    cv::RNG rng(12345);
    cv::Mat frame, grain(kHeight, kWidth, CV_8UC3);

    CAviWriter writer;
    writer.SetKeyFrameSlots(keySlots);
    if (!writer.Open(path))
        return {};
    const auto origin = CAviWriter::Clock::time_point(std::chrono::hours(1));
    const auto started = std::chrono::steady_clock::now();
    const int64_t frames = int64_t(minutes * 60 * fps);
    for (int64_t n = 0; n < frames; ++n) {
        background.copyTo(frame);
        const int barX = int(n * 4 % (kWidth - kWidth / 16));
        cv::rectangle(frame, cv::Rect(barX, kHeight / 4, kWidth / 16, kHeight / 2), cv::Scalar(0, 200, 255),
                      cv::FILLED);
        rng.fill(grain, cv::RNG::UNIFORM, 0, kNoise);
        cv::subtract(frame, cv::Scalar::all(kNoise / 2), frame);
        cv::add(frame, grain, frame);
        const auto at = origin + std::chrono::microseconds(int64_t(double(n) * 1e6 / fps));
        writer.WriteFrame(frame, at);
    }
    Written written;
    written.keyFrames = writer.KeyFramesWritten();
    writer.Close();
    written.bytes = SizeOf(path);
    written.encodeSec = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    return written;
}

} // namespace

int main(int argc, char** argv)
{
    double minutes = 15;
    bool scaled = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--minutes") == 0 && i + 1 < argc)
            minutes = std::atof(argv[++i]);
        else if (std::strcmp(argv[i], "--scaled") == 0)
            scaled = true;
    }
    TempDir dir;
    std::printf("%.1f minutes of a grainy camera (noise 40, drawn at %s), 320x240 XVID at quantiser %d\n",
                minutes, scaled ? "640x480" : "320x240", CAviWriter::kQuantiser);
    std::printf("%-8s %-10s %12s %10s %12s %8s\n", "camera", "key every", "bytes", "key frames",
                "MiB per 15m", "ratio");
    // ratio: to the first line of the same camera (2 s at 25 fps, 5 s at 10 fps)
    for (const double fps : {25.0, 10.0}) {
        int64_t first = 0;
        // 10 fps also as the old count of 50 encoded frames left it: 5 s.
        std::vector<int> intervals{2 * CAviWriter::kFps, CAviWriter::kFps};
        if (fps == 10)
            intervals.insert(intervals.begin(), 5 * CAviWriter::kFps);
        for (const int keySlots : intervals) {
            const Written w = Record(dir.file("clip.avi"), minutes, fps, keySlots, scaled);
            if (keySlots == intervals.front())
                first = w.bytes;
            std::printf("%-8s %-10s %12lld %10lld %12.1f %8.3f\n", fps == 25 ? "25 fps" : "10 fps",
                        (std::to_string(keySlots / CAviWriter::kFps) + " s").c_str(), (long long)w.bytes,
                        (long long)w.keyFrames, double(w.bytes) * 15 / minutes / (1 << 20),
                        double(w.bytes) / double(first));
            std::fflush(stdout);
        }
    }
    return 0;
}
