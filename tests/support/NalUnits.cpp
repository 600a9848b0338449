/*
 * Reads a file's video stream through libavformat, splits every packet into NAL units and compares
 * two such streams unit by unit. ReadCodedVideo takes parameter sets from the stream's codec
 * header, learns from that header whether packets use length prefixes or start codes, and sorts
 * each packet's units into picture and framing units. SamePackets ignores framing except to
 * require that every recorded parameter set also occurs in the source. It then finds the recorded
 * stream's first packet in the source and walks both in step, wrapping around the end of the
 * source.
 */
#include "NalUnits.h"

extern "C" {
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <set>

namespace {

// NAL units of a packet with start codes (00 00 01 or 00 00 00 01).
std::vector<QByteArray> SplitAnnexB(const uint8_t* data, int size)
{
    // start stays -1 until the first start code, so any bytes before it are dropped. Example: 00
    // 00 00 01 65 AA 00 00 00 01 41 matches 00 00 01 at index 1 and at index 7; the zero at index
    // 6 is trimmed, giving units 65 AA and 41.
    std::vector<QByteArray> units;
    int start = -1;
    int i = 0;
    while (i + 2 < size) {
        if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1) {
            if (start >= 0) {
                int end = i;
                while (end > start && data[end - 1] == 0) // trailing zeros belong to the next start code
                    --end;
                units.emplace_back(reinterpret_cast<const char*>(data + start), end - start);
            }
            i += 3;
            start = i;
        } else {
            ++i;
        }
    }
    // start < size drops the empty unit a start code at the very end of the packet would give.
    if (start >= 0 && start < size)
        units.emplace_back(reinterpret_cast<const char*>(data + start), size - start);
    return units;
}

// NAL units of a packet with big-endian length prefixes of lengthSize bytes.
std::vector<QByteArray> SplitLengthPrefixed(const uint8_t* data, int size, int lengthSize)
{
    std::vector<QByteArray> units;
    int i = 0;
    // Example with lengthSize 4: 00 00 00 02 AA BB gives the unit AA BB. Fewer than lengthSize
    // bytes left over at the end are ignored, and a zero length gives an empty unit.
    while (i + lengthSize <= size) {
        uint32_t length = 0;
        for (int k = 0; k < lengthSize; ++k)
            length = (length << 8) | data[i + k];
        i += lengthSize;
        // A packet cut short by a kill ends inside its last unit.
        length = std::min(length, uint32_t(size - i));
        units.emplace_back(reinterpret_cast<const char*>(data + i), int(length));
        i += int(length);
    }
    return units;
}

bool IsHevc(const std::string& codec)
{
    return codec == "hevc";
}

int NalType(const QByteArray& unit, bool hevc)
{
    if (unit.isEmpty())
        return -1;
    const auto first = uint8_t(unit[0]);
    // H.264 keeps the type in the low five bits of the first byte, HEVC in bits 1 to 6: 0x65 gives
    // H.264 type 5, 0x40 gives HEVC type 32. An empty unit gives -1, which no caller's range
    // matches.
    return hevc ? (first >> 1) & 0x3f : first & 0x1f;
}

// Parameter sets (VPS, SPS, PPS) and access unit delimiters: sent along with
// the pictures, repeated or left out as each packetiser and muxer sees fit.
bool IsFraming(const QByteArray& unit, bool hevc)
{
    const int type = NalType(unit, hevc);
    // H.264 types 7, 8 and 9 are SPS, PPS and access unit delimiter; HEVC types 32 to 35 are VPS,
    // SPS, PPS and access unit delimiter.
    return hevc ? (type >= 32 && type <= 35) : (type >= 7 && type <= 9);
}

bool IsParameterSet(const QByteArray& unit, bool hevc)
{
    const int type = NalType(unit, hevc);
    // The same ranges as IsFraming without the delimiter types 9 and 35, so delimiters never enter
    // the parameter set check.
    return hevc ? (type >= 32 && type <= 34) : (type == 7 || type == 8);
}

// The parameter sets in an avcC / hvcC header, or in Annex B extradata.
std::vector<QByteArray> HeaderUnits(const uint8_t* data, int size, bool hevc, int* lengthSize)
{
    *lengthSize = 0;
    // A header under 7 bytes, or one whose first byte is not the version 1 of avcC and hvcC,
    // leaves lengthSize 0, and the reader then splits packets by start codes.
    if (size < 7)
        return {};
    if (data[0] != 1)
        return SplitAnnexB(data, size);
    std::vector<QByteArray> units;
    if (!hevc) {
        *lengthSize = (data[4] & 3) + 1;
        int i = 5;
        for (int set = 0; set < 2 && i < size; ++set) {
            const int count = set == 0 ? data[i] & 0x1f : data[i];
            ++i;
            for (int k = 0; k < count && i + 2 <= size; ++k) {
                const int length = (data[i] << 8) | data[i + 1];
                i += 2;
                // A length past the buffer's end is clamped; i then passes size, which ends both
                // loops.
                units.emplace_back(reinterpret_cast<const char*>(data + i), std::min(length, size - i));
                i += length;
            }
        }
    } else if (size >= 23) {
        *lengthSize = (data[21] & 3) + 1;
        const int arrays = data[22];
        int i = 23;
        for (int a = 0; a < arrays && i + 3 <= size; ++a) {
            const int count = (data[i + 1] << 8) | data[i + 2];
            i += 3;
            for (int k = 0; k < count && i + 2 <= size; ++k) {
                const int length = (data[i] << 8) | data[i + 1];
                i += 2;
                units.emplace_back(reinterpret_cast<const char*>(data + i), std::min(length, size - i));
                i += length;
            }
        }
    }
    return units;
}

// "type:size type:size ..." of a packet's picture units, for messages.
std::string Describe(const CodedVideo::Packet& packet, bool hevc)
{
    std::string text;
    for (const QByteArray& unit : packet.picture)
        text += (text.empty() ? "" : " ") + std::to_string(NalType(unit, hevc)) + ":" +
                std::to_string(unit.size());
    return text;
}

// The units of cut are those of whole up to a point, the last of them
// perhaps only its first bytes.
bool IsBeginningOf(const std::vector<QByteArray>& cut, const std::vector<QByteArray>& whole)
{
    // Every unit but the last must be equal; the last may be a prefix of its counterpart. Example:
    // cut {A, first 100 bytes of B} against whole {A, B, C} holds. An empty cut holds for any
    // whole.
    if (cut.size() > whole.size())
        return false;
    for (size_t i = 0; i < cut.size(); ++i)
        if (cut[i] != whole[i] && !(i + 1 == cut.size() && whole[i].startsWith(cut[i])))
            return false;
    return true;
}

} // namespace

CodedVideo ReadCodedVideo(const std::string& path)
{
    CodedVideo video;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return video;
    // The best stream is looked for only after stream info was read; either failure leaves the
    // result with ok false and no packets.
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    if (stream < 0) {
        avformat_close_input(&format);
        return video;
    }
    const AVStream* st = format->streams[stream];
    video.codec = avcodec_get_name(st->codecpar->codec_id);
    const bool hevc = IsHevc(video.codec);
    if (const AVDictionaryEntry* handler = av_dict_get(st->metadata, "handler_name", nullptr, 0))
        video.handlerName = handler->value;
    int lengthSize = 0;
    // The length size found here decides how every packet of the stream is split.
    video.parameterSets =
        HeaderUnits(st->codecpar->extradata, st->codecpar->extradata_size, hevc, &lengthSize);

    AVPacket* packet = av_packet_alloc();
    // ok turns false if any packet yields no units, though the packets read so far are kept.
    video.ok = true;
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == stream) {
            CodedVideo::Packet coded;
            coded.key = packet->flags & AV_PKT_FLAG_KEY;
            // With no pts the dts is used and with neither the time is 0; av_rescale_q turns the
            // stream's time base into ms, rounding to nearest.
            const int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            coded.ptsMs = pts == AV_NOPTS_VALUE ? 0 : av_rescale_q(pts, st->time_base, {1, 1000});
            std::vector<QByteArray> units = lengthSize > 0
                                                ? SplitLengthPrefixed(packet->data, packet->size, lengthSize)
                                                : SplitAnnexB(packet->data, packet->size);
            if (units.empty())
                video.ok = false;
            // Only the picture units take part in the packet comparison; framing units count only
            // for the parameter set check.
            for (QByteArray& unit : units) {
                // Zero bytes after a unit belong to the byte stream around it
                // (trailing_zero_8bits), which a packetiser may add and a
                // muxer keep inside the unit: a unit's own data ends in a 1 bit.
                while (unit.endsWith('\0'))
                    unit.chop(1);
                (IsFraming(unit, hevc) ? coded.framing : coded.picture).push_back(std::move(unit));
            }
            video.packets.push_back(std::move(coded));
        }
        // Packets of other streams are released unread as well.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return video;
}

bool SamePackets(const CodedVideo& source, const CodedVideo& recorded, size_t* firstSourcePacket,
                 std::string* why, LastPacket last, bool* lastCut)
{
    if (lastCut)
        *lastCut = false;
    const auto fail = [why](const std::string& text) {
        if (why)
            *why = text;
        return false;
    };
    if (!source.ok || !recorded.ok)
        return fail("a file cannot be read");
    if (source.codec != recorded.codec)
        return fail("codec " + recorded.codec + ", sent " + source.codec);
    // Both lists are known not to be empty from here on, so front() below always has a packet.
    if (recorded.packets.empty() || source.packets.empty())
        return fail("no packets");
    const bool hevc = IsHevc(source.codec);

    // Only membership in the source matters; the recorded sets, from header and packets alike,
    // must number at least one and each must be found.
    std::set<QByteArray> sourceSets(source.parameterSets.begin(), source.parameterSets.end());
    for (const auto& packet : source.packets)
        for (const QByteArray& unit : packet.framing)
            if (IsParameterSet(unit, hevc))
                sourceSets.insert(unit);
    std::vector<QByteArray> recordedSets = recorded.parameterSets;
    for (const auto& packet : recorded.packets)
        for (const QByteArray& unit : packet.framing)
            if (IsParameterSet(unit, hevc))
                recordedSets.push_back(unit);
    if (recordedSets.empty())
        return fail("no parameter sets recorded");
    // An unknown set is reported by its first 20 bytes, 40 hex digits.
    for (const QByteArray& unit : recordedSets)
        if (!sourceSets.count(unit))
            return fail("a parameter set the source never sent: " + unit.toHex().left(40).toStdString());

    // The run is anchored by picture units alone, at the earliest source packet that matches, so a
    // picture repeated in the source anchors at its first copy.
    const auto start = std::find_if(source.packets.begin(), source.packets.end(), [&](const auto& p) {
        return p.picture == recorded.packets.front().picture;
    });
    if (start == source.packets.end())
        return fail("the first recorded packet (" + Describe(recorded.packets.front(), hevc) +
                    ") is none of the source's (the first: " + Describe(source.packets.front(), hevc) + ")");
    const size_t first = size_t(start - source.packets.begin());
    if (firstSourcePacket)
        *firstSourcePacket = first;
    for (size_t i = 0; i < recorded.packets.size(); ++i) {
        // The modulo lets the run wrap from the source's last packet to its first, as with a
        // looping camera: with 750 source packets and first 740, recorded packet 15 is held
        // against source packet 5.
        const auto& expected = source.packets[(first + i) % source.packets.size()];
        const auto& got = recorded.packets[i];
        // Only the final recorded packet, and only when it differs but is a beginning of its
        // source packet, ends the walk early; its key flag is then not compared.
        if (last == LastPacket::MayBeCut && i + 1 == recorded.packets.size() &&
            got.picture != expected.picture && IsBeginningOf(got.picture, expected.picture)) {
            if (lastCut)
                *lastCut = true;
            break;
        }
        if (got.picture != expected.picture)
            return fail("recorded packet " + std::to_string(i) + " differs from source packet " +
                        std::to_string((first + i) % source.packets.size()) + " (" +
                        std::to_string(got.picture.size()) + " picture units, sent " +
                        std::to_string(expected.picture.size()) + ")");
        // Timestamps are never compared, so a recording with other times but the same pictures and
        // key flags passes.
        if (got.key != expected.key)
            return fail("recorded packet " + std::to_string(i) + (got.key ? " is" : " is not") +
                        " a key frame");
    }
    return true;
}
