// 高清 recording (H.264 in fragmented MP4) of 1280x720 synthetic cameras: CPU
// per camera-minute and file size per hour of the recorder's own writer
// against the ffmpeg command-line tool with the same x264 settings on the same
// pictures, for a grainy and a quiet scene and a few presets and qualities.
//
// The scene's pictures are made once (the synthetic camera, converted to YUV
// 4:2:0 with the time label, as a camera's thread hands them over) and stored
// raw, so both encoders get exactly the same input and only encoding is timed.
//
//   bench_hd [seconds of footage, default 12] [preset:crf ...]
#include "CpuTime.h"
#include "TempDir.h"

#include "capture/PatternSource.h"
#include "capture/SourceList.h"
#include "recording/FrameConverter.h"
#include "recording/Mp4Writer.h"
#include "recording/TimeLabel.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;
constexpr int kFps = 25;

int64_t FileBytes(const std::string& path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
}

// The scene's pictures as raw YUV 4:2:0 frames, one after another.
bool MakeScene(const std::string& spec, int frames, const std::string& rawPath)
{
    std::vector<SourceSpec> specs = ParseSources(spec);
    if (specs.empty())
        return false;
    // Frames fall due quickly; their pictures are those of a 25 fps camera.
    specs[0].framesPerSecond = 1000;
    PatternSource source(specs[0], kWidth, kHeight);
    FrameConverter converter;
    TimeLabel label;
    AVFrame* yuv = av_frame_alloc();
    std::ofstream out(rawPath, std::ios::binary);
    for (int n = 0; n < frames; ++n) {
        if (source.Grab(CaptureSource::Clock::now() + std::chrono::seconds(1)) !=
            CaptureSource::GrabResult::Frame)
            return false;
        const Picture* picture = source.Retrieve();
        if (!picture || !PrepareWritableFrame(yuv, kWidth, kHeight) || !converter.Convert(*picture, yuv))
            return false;
        label.Draw(yuv, FormatLabelTime(time_t(1700000000 + n / kFps)));
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? kWidth / 2 : kWidth;
            const int h = plane ? kHeight / 2 : kHeight;
            for (int y = 0; y < h; ++y)
                out.write(reinterpret_cast<const char*>(yuv->data[plane] + y * yuv->linesize[plane]), w);
        }
    }
    av_frame_free(&yuv);
    return bool(out);
}

struct Result
{
    double cpuSec = 0;
    int64_t bytes = 0;
};

// The recorder's writer, reading the same raw frames (the reading is counted).
Result RunWriter(const std::string& rawPath, int frames, const Mp4Writer::Options& options,
                 const std::string& out)
{
    Result result;
    AVFrame* frame = av_frame_alloc();
    std::ifstream in(rawPath, std::ios::binary);
    Mp4Writer writer(options);
    const double cpu0 = CpuSeconds(RUSAGE_THREAD);
    writer.Open(out);
    const auto start = RecordingWriter::Clock::now();
    for (int n = 0; n < frames; ++n) {
        if (!PrepareWritableFrame(frame, kWidth, kHeight))
            break;
        for (int plane = 0; plane < 3; ++plane) {
            const int w = plane ? kWidth / 2 : kWidth;
            const int h = plane ? kHeight / 2 : kHeight;
            for (int y = 0; y < h; ++y)
                in.read(reinterpret_cast<char*>(frame->data[plane] + y * frame->linesize[plane]), w);
        }
        writer.WriteFrame(frame, start + std::chrono::milliseconds(1000 * n / kFps));
    }
    writer.Close();
    result.cpuSec = CpuSeconds(RUSAGE_THREAD) - cpu0;
    result.bytes = FileBytes(out);
    av_frame_free(&frame);
    return result;
}

// The ffmpeg tool with the same encoder settings, muxer flags and key frames.
Result RunFfmpeg(const std::string& rawPath, const Mp4Writer::Options& options, const std::string& out)
{
    Result result;
    const std::string size = std::to_string(kWidth) + "x" + std::to_string(kHeight);
    const std::string crf = std::to_string(options.crf);
    const std::string threads = std::to_string(options.threads);
    const pid_t child = fork();
    if (child == 0) {
        execlp("ffmpeg", "ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p",
               "-s", size.c_str(), "-framerate", "25", "-i", rawPath.c_str(), "-c:v", "libx264", "-preset",
               options.preset.c_str(), "-crf", crf.c_str(), "-threads", threads.c_str(), "-g", "600", "-bf", "0",
               "-forced-idr", "1", "-force_key_frames", "expr:gte(t,n_forced*1)", "-movflags",
               "frag_keyframe+empty_moov+default_base_moof", "-frag_duration", "500000", out.c_str(),
               static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (child > 0 && wait4(child, &status, 0, &usage) == child && WIFEXITED(status) &&
        WEXITSTATUS(status) == 0)
        result.cpuSec = CpuSeconds(usage);
    result.bytes = FileBytes(out);
    return result;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::max(2, std::atoi(argv[1])) : 12;
    std::vector<Mp4Writer::Options> settings;
    for (int i = 2; i < argc; ++i) {
        const std::string arg = argv[i];
        const size_t colon = arg.find(':');
        Mp4Writer::Options options;
        options.preset = arg.substr(0, colon);
        if (colon != std::string::npos)
            options.crf = std::atoi(arg.c_str() + colon + 1);
        settings.push_back(options);
    }
    if (settings.empty())
        settings.push_back(Mp4Writer::Options{});
    const int frames = seconds * kFps;
    const double minutes = seconds / 60.0;
    constexpr int kRepeats = 3;

    TempDir dir;
    struct Scene
    {
        const char* name;
        const char* spec;
    };
    const Scene scenes[] = {{"grainy", "pattern,size=1280x720,noise=40"},
                            {"still", "pattern@25,size=1280x720"}};
    std::printf(
        "1280x720, %d s of footage per run, median of %d runs; CPU s per camera-minute, MB per hour\n",
        seconds, kRepeats);
    std::printf("%-7s %-10s %4s %10s %10s %7s %10s %10s\n", "scene", "preset", "crf", "writer", "ffmpeg",
                "ratio", "MB/h", "ffmpeg MB/h");
    for (const Scene& scene : scenes) {
        const std::string raw = dir.file(std::string(scene.name) + ".yuv");
        if (!MakeScene(scene.spec, frames, raw)) {
            std::fprintf(stderr, "cannot make the %s scene\n", scene.name);
            return 1;
        }
        for (const Mp4Writer::Options& options : settings) {
            std::vector<double> writerCpu, ffmpegCpu, ratios;
            Result writer, ffmpeg;
            for (int r = 0; r < kRepeats; ++r) {
                // Side by side, alternating, so both see the same load.
                writer = RunWriter(raw, frames, options, dir.file("writer.mp4"));
                ffmpeg = RunFfmpeg(raw, options, dir.file("ffmpeg.mp4"));
                writerCpu.push_back(writer.cpuSec / minutes);
                ffmpegCpu.push_back(ffmpeg.cpuSec / minutes);
                ratios.push_back(ffmpeg.cpuSec > 0 ? writer.cpuSec / ffmpeg.cpuSec : 0);
            }
            const double perHour = 3600.0 / seconds / 1e6;
            std::printf("%-7s %-10s %4d %10.2f %10.2f %7.2f %10.0f %10.0f\n", scene.name,
                        options.preset.c_str(), options.crf, Median(writerCpu), Median(ffmpegCpu),
                        Median(ratios), writer.bytes * perHour, ffmpeg.bytes * perHour);
            std::fflush(stdout);
        }
        std::remove(raw.c_str());
    }
    return 0;
}
