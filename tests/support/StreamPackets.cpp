/*
 * Loads every packet of a file's best video stream into memory and owns each AVPacket until the
 * destructor frees it.
 */
#include "StreamPackets.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

StreamPackets::~StreamPackets()
{
    for (AVPacket*& packet : packets)
        av_packet_free(&packet);
}

bool StreamPackets::Load(const std::string& path)
{
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) < 0)
        return false;
    const int stream = avformat_find_stream_info(input, nullptr) >= 0
                           ? av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    if (stream >= 0) {
        format = PacketFormatOf(*input->streams[stream]);
        AVPacket* packet = av_packet_alloc();
        // A kept packet moves into the list and a fresh one is allocated; the one left unused at
        // the end is freed below.
        while (packet && av_read_frame(input, packet) >= 0) {
            if (packet->stream_index == stream) {
                packets.push_back(packet);
                packet = av_packet_alloc();
            } else {
                av_packet_unref(packet);
            }
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&input);
    // Packets are appended, and the result is false when the list is still empty.
    return !packets.empty();
}
