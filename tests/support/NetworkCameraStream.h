#pragma once

#include <cstdint>
#include <string>

// Video files for network cameras served by the tests: the synthetic camera's
// moving pattern, every frame stamped (FrameStamp) with its number from 0 and
// the time StampMs gives, compressed by the ffmpeg tool at 25 fps with a key
// frame every second and no B-frames, as surveillance cameras send it. What a
// recorder stores of such a stream can be matched frame for frame.
struct NetworkCameraStream
{
    enum class Codec
    {
        H264, // libx264
        H265, // libx265; the file name must end in ".h265.mkv" for the RTSP server
    };
    int width = 640;
    int height = 360;
    int frames = 25 * 30;
    Codec codec = Codec::H264;
    int bitrateKbps = 0; // 0: constant quality (small files)
    int noise = 0;       // grain on the pattern, for a camera's bit rate at night

    static constexpr int kFps = 25;
    static int64_t StampMs(int64_t frameNumber) { return kFirstStampMs + frameNumber * 1000 / kFps; }
    static constexpr int64_t kFirstStampMs = 1767225600000; // 2026-01-01 00:00 UTC

    // Writes the Matroska file; errors holds ffmpeg's complaint when it fails.
    bool Write(const std::string& path, std::string* errors = nullptr) const;
};
