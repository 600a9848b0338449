// What a 原始 camera costs: a 1920x1080 25 fps H.264 stream (made at start
// with the ffmpeg tool, libx264, about 4 Mbit/s, a key frame every 2 s),
// played in real time as a file source and stored as it arrives. CPU per
// camera-minute of:
//   packets only       demultiplexing and storing, nothing decoded (the floor)
//   key frames         the same, with every key frame decoded on a decoder's thread
//   every picture      the same, with every picture decoded
//   channel, unwatched the camera's whole channel, no motion detection, no viewer
//   channel, motion    the same with motion detection on this stream
// Each is run --repeat times in turn; medians are printed.
//
//   bench_native [--seconds S] [--repeat N]   (20 s, 3 times by default)

#include "CpuTime.h"
#include "Statistics.h"
#include "TempDir.h"
#include "capture/FfmpegSource.h"
#include "capture/PacketDecoder.h"
#include "recording/CameraChannel.h"
#include "recording/PacketMp4Writer.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

bool MakeStream(const std::string& path)
{
    const std::string command = "ffmpeg -nostdin -v error -y -f lavfi -i testsrc2=s=1920x1080:r=25 -t 20 "
                                "-c:v libx264 -preset veryfast -b:v 4M -maxrate 4M -bufsize 8M -g 50 -bf 0 "
                                "-pix_fmt yuv420p '" +
                                path + "'";
    return std::system(command.c_str()) == 0;
}

// Demultiplexing and storing only, at the file's own pace, again and again.
double PacketsOnly(const std::string& input, const std::string& out, double seconds)
{
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, input.c_str(), nullptr, nullptr) < 0 ||
        avformat_find_stream_info(format, nullptr) < 0)
        return -1;
    const int stream = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    const PacketFormat packetFormat = PacketFormatOf(*format->streams[stream]);
    PacketMp4Writer writer;
    writer.Open(out);
    AVPacket* packet = av_packet_alloc();
    const double cpu0 = CpuSeconds();
    const Clock::time_point start = Clock::now();
    for (int64_t n = 0; Clock::now() - start < std::chrono::duration<double>(seconds); ++n) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(40 * n));
        int rc = av_read_frame(format, packet);
        if (rc == AVERROR_EOF) {
            av_seek_frame(format, stream, 0, AVSEEK_FLAG_BACKWARD);
            rc = av_read_frame(format, packet);
        }
        if (rc < 0)
            break;
        if (packet->stream_index == stream)
            writer.WritePacket(*packet, packetFormat, Clock::now());
        av_packet_unref(packet);
    }
    writer.Close();
    const double cpu = CpuSeconds() - cpu0;
    av_packet_free(&packet);
    avformat_close_input(&format);
    return cpu;
}

// The source delivering packets, and the decoder of the channel decoding
// the key frames, or every picture, beside it.
double Source(const std::string& input, const std::string& out, double seconds, PacketDecoder::Feed feed)
{
    OpenRequest request;
    request.width = 1920;
    request.height = 1080;
    request.deadline = Clock::now() + std::chrono::seconds(10);
    std::unique_ptr<FfmpegSource> source =
        FfmpegSource::Open(input, FfmpegSource::Pacing::LoopedFile, request);
    if (!source || !source->DeliverPackets())
        return -1;
    PacketMp4Writer writer;
    writer.Open(out);
    const double cpu0 = CpuSeconds();
    uint64_t pictures = 0, dropped = 0;
    {
        PacketDecoder decoder("bench decode", [](const Picture&, const PacketDecoder::Moment&) {});
        const Clock::time_point start = Clock::now();
        while (Clock::now() - start < std::chrono::duration<double>(seconds)) {
            if (source->Grab(Clock::now() + std::chrono::seconds(1)) != CaptureSource::GrabResult::Frame)
                continue;
            const AVPacket& packet = *source->Packet();
            writer.WritePacket(packet, *source->PacketStream(), source->FrameTime());
            if (feed == PacketDecoder::Feed::Continuous || (packet.flags & AV_PKT_FLAG_KEY))
                decoder.Push(packet, *source->PacketStream(), feed, {source->FrameTime(), 0});
        }
        pictures = decoder.PicturesDecoded();
        dropped = decoder.PacketsDropped();
    }
    writer.Close();
    const double cpu = CpuSeconds() - cpu0;
    std::fprintf(stderr, "  %lld packets, %llu pictures, %llu dropped\n", (long long)writer.FramesWritten(),
                 (unsigned long long)pictures, (unsigned long long)dropped);
    return cpu;
}

class QuietHost : public ICameraChannelHost
{
  public:
    void OnCameraState(int, CameraState, int64_t) override {}
    void OnPreviewReady(int) override {}
    void OnFileStarted(int, const std::string&) override {}
    void OnFileFinished(int, const FinishedFile&) override {}
    void OnWriteProblem(int, WriteProblem, const std::string&) override {}
    void OnSnapshotSaved(int, const std::string&, bool) override {}
    void OnMotion(int, bool, int64_t, int64_t) override {}
    void OnChannelEnded(int) override {}
};

// The camera's whole channel, as the recorder runs it.
double Channel(const std::string& input, const std::string& folder, double seconds, bool motion)
{
    QuietHost host;
    ChannelConfig config;
    config.device.source.kind = SourceSpec::Kind::File;
    config.device.source.location = input;
    config.device.source.name = "bench";
    config.recordFolder = folder;
    config.quality = RecordingQuality::Native;
    config.timeLabel = true;
    config.motion.detection = motion ? MotionDetection::On : MotionDetection::Off;
    config.segmentLength = std::chrono::seconds(15 * 60);
    const double cpu0 = CpuSeconds();
    {
        CameraChannel channel(std::move(config), host);
        channel.Start();
        std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
        channel.RequestStop();
        channel.Join();
    }
    return CpuSeconds() - cpu0;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 20;
    int repeat = 3;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (!std::strcmp(argv[i], "--seconds"))
            seconds = std::atof(argv[i + 1]);
        else if (!std::strcmp(argv[i], "--repeat"))
            repeat = std::atoi(argv[i + 1]);
    }
    TempDir dir;
    const std::string input = dir.file("camera.mp4");
    if (!MakeStream(input)) {
        std::fprintf(stderr, "the ffmpeg tool could not make the stream\n");
        return 1;
    }
    const char* names[] = {"packets only", "key frames decoded", "every picture decoded",
                           "channel, unwatched", "channel, motion detection"};
    std::vector<std::vector<double>> cpu(5);
    for (int r = 0; r < repeat; ++r) {
        for (int mode = 0; mode < 5; ++mode) {
            const std::string out = dir.file("out" + std::to_string(r) + "-" + std::to_string(mode) + ".mp4");
            const std::string folder = dir.path();
            double used = -1;
            switch (mode) {
            case 0:
                used = PacketsOnly(input, out, seconds);
                break;
            case 1:
                used = Source(input, out, seconds, PacketDecoder::Feed::Alone);
                break;
            case 2:
                used = Source(input, out, seconds, PacketDecoder::Feed::Continuous);
                break;
            case 3:
            case 4:
                used = Channel(input, folder, seconds, mode == 4);
                break;
            }
            std::fprintf(stderr, "run %d, %s: %.2f CPU s in %.0f s\n", r + 1, names[mode], used, seconds);
            cpu[size_t(mode)].push_back(used / (seconds / 60.0));
        }
    }
    std::printf("1920x1080 H.264, 25 fps, about 4 Mbit/s, key frame every 2 s; %d runs of %.0f s each\n",
                repeat, seconds);
    std::printf("%-28s %16s %12s %10s\n", "", "CPU s / cam-min", "% of a core", "x packets");
    const double floor = Median(cpu[0]);
    for (int mode = 0; mode < 5; ++mode) {
        const double median = Median(cpu[size_t(mode)]);
        std::printf("%-28s %16.2f %12.1f %10.1f\n", names[mode], median, median / 60.0 * 100.0,
                    floor > 0 ? median / floor : 0.0);
    }
    return 0;
}
