#pragma once

#include <QByteArray>

#include <cstdint>
#include <string>
#include <vector>

// The coded pictures of a file's video stream as NAL units, whatever the
// container frames them with (start codes in MPEG-TS and RTP depacketised
// streams, length prefixes in MP4 and Matroska), so that what a recorder
// stored can be compared with what the camera sent byte for byte.
struct CodedVideo
{
    struct Packet
    {
        bool key = false;
        int64_t ptsMs = 0;
        std::vector<QByteArray> picture; // NAL units that carry the picture (slices, SEI)
        std::vector<QByteArray> framing; // parameter sets and delimiters sent along
    };
    bool ok = false;
    std::string codec; // "h264" or "hevc"
    std::string handlerName;
    std::vector<QByteArray> parameterSets; // from the stream's header
    std::vector<Packet> packets;
};
CodedVideo ReadCodedVideo(const std::string& path);

// Checks that recorded holds a run of source's packets, in order, each with the
// same picture NAL units, and that every parameter set it carries (in its
// header or in its packets) is one the source carries. The source is taken
// as looping. firstSourcePacket receives where the run starts in the source;
// the text says what differs. With LastPacket::MayBeCut the last recorded
// packet may hold only the beginning of its source packet (a stream that
// ended mid-frame, a file cut by a kill); lastCut tells whether it does.
enum class LastPacket
{
    Whole,
    MayBeCut,
};
bool SamePackets(const CodedVideo& source, const CodedVideo& recorded, size_t* firstSourcePacket,
                 std::string* why, LastPacket last = LastPacket::Whole, bool* lastCut = nullptr);
