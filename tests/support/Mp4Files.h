#pragma once

#include <cstdint>
#include <string>
#include <vector>

// MP4 files made with the ffmpeg tool the way the recorder stores a camera's
// own stream (fragmented, a fragment at every key frame and at least every
// second), and their packets as ffprobe reads them, to check readers against.

// The handler name the recorder gives a camera's own stream.
inline constexpr const char* kCameraStreamHandler = "Torvane camera stream";

// Stream-copies the video of in into a fragmented MP4 at out with the
// recorder's fragment options; handlerName: the video track's, "" to leave
// ffmpeg's own. fragmented false: a plain MP4 (one moov at the end).
bool CopyIntoMp4(const std::string& in, const std::string& out, const std::string& handlerName,
                 bool fragmented = true);

// Encodes seconds of ffmpeg's test picture at fps into a fragmented MP4 with
// the recorder's fragment options: codec "libx264" or "libx265", with up to
// bFrames B-frames and a key frame every gop frames.
bool EncodeTestMp4(const std::string& out, const std::string& codec, int seconds, int fps, int bFrames,
                   int gop);

// Re-encodes the video of in with libx264 at high quality (frame stamps stay
// readable) with up to bFrames B-frames and a key frame every gop frames, into
// a fragmented MP4 with the recorder's fragment options, handler as given.
bool ReencodeMp4(const std::string& in, const std::string& out, int bFrames, int gop,
                 const std::string& handlerName);

struct ProbedPacket
{
    int64_t pos = -1;
    int64_t size = 0;
    int64_t ptsMs = 0; // the stream's presentation time, rounded down to ms
    int64_t dtsMs = 0;
    bool key = false;
};
// The video packets of path in file order (ffprobe -show_packets).
std::vector<ProbedPacket> ProbePackets(const std::string& path);

// Copies the first bytes of from into to (a file cut there, or growing).
bool CopyPrefix(const std::string& from, const std::string& to, int64_t bytes);
