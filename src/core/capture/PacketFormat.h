#pragma once

extern "C" {
#include <libavutil/rational.h>
}

#include <cstdint>
#include <vector>

struct AVStream;

// What a compressed video stream is, as far as a file that stores its packets
// needs to know: the codec, the picture size, the codec's own set-up data
// (SPS/PPS, VPS) and the unit of its timestamps. A file holds one stream of
// one format; when any of it changes the stream goes on in a new file.
struct PacketFormat
{
    int codecId = 0; // AVCodecID
    int width = 0;
    int height = 0;
    std::vector<uint8_t> extradata;
    AVRational timeBase{1, 90000};

    // Whether packets of other can go on in a file of this format.
    bool SameStream(const PacketFormat& other) const
    {
        return codecId == other.codecId && width == other.width && height == other.height &&
               extradata == other.extradata;
    }
};

// The format of a demuxed stream's packets, as its container gives it.
PacketFormat PacketFormatOf(const AVStream& stream);

// Whether packets of this codec are stored as they arrive (H.264, H.265).
bool IsStoredCodec(int codecId);

// Whether a stream with this set-up data sends its packets in Annex B (start
// codes): none at all, or Annex B itself; a container's own record (avcC,
// hvcC) means length-prefixed packets.
bool IsAnnexBStream(const std::vector<uint8_t>& extradata);

// The parameter sets (H.264 SPS/PPS, H.265 VPS/SPS/PPS) an Annex B packet
// carries, as Annex B extradata; empty when it carries none.
std::vector<uint8_t> ParameterSetsOf(int codecId, const uint8_t* data, int size);
