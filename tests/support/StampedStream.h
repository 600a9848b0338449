#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <string>
#include <vector>

// Compressed camera streams made at test time with the ffmpeg tool from
// pictures stamped with their number (FrameStamp), and the packets of a file
// as a demuxer returns them, so that a test can follow every packet of a
// stream into the recordings.

struct StampedStreamSpec
{
    int width = 320;
    int height = 240;
    int frames = 100;
    int firstNumber = 0; // stamp of the first picture
    int gop = 25;        // pictures from one key frame to the next
    int bFrames = 0;     // reordered pictures in a row (0: none, as most cameras)
    int fps = 25;
    std::string encoder = "libx264";
};

// Writes path (the container follows its extension: .mkv, .mp4, or raw
// Annex B .h264/.h265). False when the tool failed.
bool MakeStampedStream(const std::string& path, const StampedStreamSpec& spec);

// One packet of a file's video stream.
struct StoredPacket
{
    std::vector<std::vector<uint8_t>> nals; // its NAL units, without start codes or lengths
    bool key = false;
    int64_t pts = 0; // in timeBase; INT64_MIN when absent
    int64_t dts = 0;
    AVRational timeBase{1, 1};
};

// Every video packet of the file, in file order; empty when it cannot be read.
// handlerName receives the video track's handler name when given.
std::vector<StoredPacket> ReadStoredPackets(const std::string& path, std::string* handlerName = nullptr);

// The NAL units of a packet in Annex B (start codes) or with 4-byte lengths.
std::vector<std::vector<uint8_t>> NalUnitsOf(const uint8_t* data, int size, bool annexB);

// The NAL units of the packets without parameter sets and SEI (which a
// container may move between its header and the packets): the pictures.
std::vector<std::vector<uint8_t>> PictureNals(const StoredPacket& packet, bool hevc = false);
