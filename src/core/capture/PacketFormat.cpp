/*
 * Reads a demuxed stream's format from its codec parameters, and picks the parameter sets out of
 * Annex B packets. ParameterSetsOf walks a packet from start code to start code with NextNalStart.
 * It trims the zero bytes that belong to a following four-byte start code. It keeps each unit
 * whose header IsParameterSet accepts, each given a 00 00 00 01 prefix, so that the result reads
 * as Annex B extradata.
 */
#include "capture/PacketFormat.h"

extern "C" {
#include <libavcodec/codec_id.h>
#include <libavformat/avformat.h>
}

PacketFormat PacketFormatOf(const AVStream& stream)
{
    const AVCodecParameters* parameters = stream.codecpar;
    PacketFormat format;
    format.codecId = parameters->codec_id;
    format.width = parameters->width;
    format.height = parameters->height;
    // Copies the bytes, so the format no longer depends on the stream; an extradata_size of 0
    // gives an empty vector.
    format.extradata.assign(parameters->extradata, parameters->extradata + parameters->extradata_size);
    format.timeBase = stream.time_base;
    return format;
}

namespace {

// Start of the next NAL unit at or after from (after its 00 00 01), or size.
int NextNalStart(const uint8_t* data, int size, int from)
{
    for (int i = from; i + 2 < size; ++i)
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
            return i + 3;
    return size;
}

bool IsParameterSet(int codecId, uint8_t header)
{
    if (codecId == AV_CODEC_ID_H264) {
        // H.264 keeps the unit type in the low five bits of its one-byte header; any other codec
        // that reaches here is read as H.265, whose six-bit type sits just after the forbidden
        // bit.
        const int type = header & 0x1f;
        return type == 7 || type == 8; // SPS, PPS
    }
    const int type = (header >> 1) & 0x3f;
    return type >= 32 && type <= 34; // VPS, SPS, PPS
}

} // namespace

bool IsStoredCodec(int codecId)
{
    return codecId == AV_CODEC_ID_H264 || codecId == AV_CODEC_ID_HEVC;
}

bool IsAnnexBStream(const std::vector<uint8_t>& extradata)
{
    return extradata.empty() || extradata[0] == 0;
}

std::vector<uint8_t> ParameterSetsOf(int codecId, const uint8_t* data, int size)
{
    std::vector<uint8_t> sets;
    if (!IsStoredCodec(codecId) || !data || size < 4)
        return sets;
    // Only a packet that opens with a three- or four-byte start code is scanned; a length-prefixed
    // packet gives no sets.
    if (!(data[0] == 0 && data[1] == 0 && (data[2] == 1 || (data[2] == 0 && data[3] == 1))))
        return sets;
    int start = NextNalStart(data, size, 0);
    while (start < size) {
        const int next = NextNalStart(data, size, start);
        // The unit ends where the next start code (00 00 01, or 00 00 00 01) begins.
        int end = next < size ? next - 3 : size;
        // Example: 00 00 00 01 67 AA 00 00 00 01 68 BB: start is 4, next is 10 and end is 7, and
        // this loop drops the 00 at 6 that opens the four-byte code, leaving the unit 67 AA.
        while (end > start && data[end - 1] == 0)
            --end;
        if (end > start && IsParameterSet(codecId, data[start])) {
            static const uint8_t kStartCode[] = {0, 0, 0, 1};
            sets.insert(sets.end(), kStartCode, kStartCode + 4);
            sets.insert(sets.end(), data + start, data + end);
        }
        start = next;
    }
    return sets;
}
