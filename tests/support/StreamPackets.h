#pragma once

#include "capture/PacketFormat.h"

#include <string>
#include <vector>

struct AVPacket;

// A stream file's video packets as a source hands them over, in file order,
// with their format.
struct StreamPackets
{
    PacketFormat format;
    std::vector<AVPacket*> packets;

    StreamPackets() = default;
    StreamPackets(const StreamPackets&) = delete;
    StreamPackets& operator=(const StreamPackets&) = delete;
    ~StreamPackets();

    // False when the file has no video packets to read.
    bool Load(const std::string& path);
};
