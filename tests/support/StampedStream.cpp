/*
 * Makes encoded test streams and takes files apart into packets and NAL units. MakeStampedStream
 * renders stamped BGR pictures into a temporary raw file and has the ffmpeg tool encode it.
 * ReadStoredPackets demuxes a file's best video stream with libavformat and splits each packet
 * with NalUnitsOf. PictureNals then drops the set-up units that a container may move into its
 * header.
 */
#include "StampedStream.h"

#include "capture/FrameStamp.h"

#include <QProcess>
#include <QStringList>
#include <QTemporaryFile>

#include <opencv2/core.hpp>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>

bool MakeStampedStream(const std::string& path, const StampedStreamSpec& spec)
{
    QTemporaryFile raw;
    if (!raw.open())
        return false;
    cv::Mat bgr(spec.height, spec.width, CV_8UC3);
    // The generator is seeded from the first number, so the same spec always gives the same grain.
    cv::RNG rng(uint64(spec.firstNumber) + 1);
    for (int i = 0; i < spec.frames; ++i) {
        // A moving gradient under light grain: pictures an encoder has to work on.
        for (int y = 0; y < bgr.rows; ++y)
            for (int x = 0; x < bgr.cols; ++x)
                bgr.at<cv::Vec3b>(y, x) = cv::Vec3b(uint8_t((x + i * 3) & 0xff), uint8_t((y + i) & 0xff), 96);
        cv::Mat grain(bgr.size(), bgr.type());
        rng.fill(grain, cv::RNG::UNIFORM, 0, 12);
        // Mat addition saturates, so grain never wraps past 255.
        bgr += grain;
        const int64_t number = spec.firstNumber + i;
        // The stamp time is the frame's position at fps in whole ms: frame 7 at 25 fps gives 280.
        FrameStamp::Draw(bgr, number, number * 1000 / spec.fps);
        raw.write(reinterpret_cast<const char*>(bgr.data), qint64(bgr.total() * bgr.elemSize()));
    }
    // Flushed so ffmpeg reads every frame; the temporary file exists until the function returns,
    // after the tool has finished.
    raw.flush();

    QStringList args{"-v",
                     "error",
                     "-y",
                     "-f",
                     "rawvideo",
                     "-pix_fmt",
                     "bgr24",
                     "-s",
                     QString("%1x%2").arg(spec.width).arg(spec.height),
                     "-r",
                     QString::number(spec.fps),
                     "-i",
                     raw.fileName(),
                     "-c:v",
                     QString::fromStdString(spec.encoder),
                     "-pix_fmt",
                     "yuv420p",
                     "-g",
                     QString::number(spec.gop),
                     "-bf",
                     QString::number(spec.bFrames)};
    // Scene-cut detection is turned off so key frames come only every gop pictures.
    if (spec.encoder == "libx264")
        args << "-preset"
             << "ultrafast"
             << "-sc_threshold"
             << "0";
    else if (spec.encoder == "libx265")
        args << "-preset"
             << "ultrafast"
             << "-x265-params"
             << "log-level=error:scenecut=0";
    args << QString::fromStdString(path);
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", args);
    // Waits up to two minutes; on a timeout or a non-zero exit, the tool's error output is
    // printed.
    if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
        std::fprintf(stderr, "ffmpeg: %s\n", ffmpeg.readAllStandardError().constData());
        return false;
    }
    return true;
}

std::vector<std::vector<uint8_t>> NalUnitsOf(const uint8_t* data, int size, bool annexB)
{
    std::vector<std::vector<uint8_t>> nals;
    if (!data || size < 4)
        return nals;
    if (!annexB) {
        // Each unit is a 4-byte big-endian length followed by that many bytes. A length of zero or
        // below, or one that runs past the end, stops the walk.
        for (int at = 0; at + 4 <= size;) {
            const int length = (data[at] << 24) | (data[at + 1] << 16) | (data[at + 2] << 8) | data[at + 3];
            if (length <= 0 || at + 4 + length > size)
                break;
            nals.emplace_back(data + at + 4, data + at + 4 + length);
            at += 4 + length;
        }
        return nals;
    }
    // Returns the index just past the next 00 00 01 start code, or size when none remains.
    auto nextStart = [&](int from) {
        for (int i = from; i + 2 < size; ++i)
            if (data[i] == 0 && data[i + 1] == 0 && data[i + 2] == 1)
                return i + 3;
        return size;
    };
    // Bytes before the first start code belong to no unit.
    int start = nextStart(0);
    while (start < size) {
        const int next = nextStart(start);
        // A unit ends 3 bytes before the next unit's payload. Trailing zeros are then trimmed,
        // which also drops the extra leading zero of a 4-byte start code.
        int end = next < size ? next - 3 : size;
        while (end > start && data[end - 1] == 0)
            --end;
        // Units left empty after trimming are skipped.
        if (end > start)
            nals.emplace_back(data + start, data + end);
        start = next;
    }
    return nals;
}

std::vector<std::vector<uint8_t>> PictureNals(const StoredPacket& packet, bool hevc)
{
    std::vector<std::vector<uint8_t>> pictures;
    for (const std::vector<uint8_t>& nal : packet.nals) {
        if (nal.empty())
            continue;
        // H.264 keeps the unit type in the low 5 bits of the first byte; HEVC keeps it in bits 1
        // to 6.
        const int type = hevc ? (nal[0] >> 1) & 0x3f : nal[0] & 0x1f;
        // H.264 types 6 to 9 are SEI, SPS, PPS and the access unit delimiter. HEVC types 32 to 40
        // are VPS, SPS, PPS, the delimiter, end of sequence, end of stream, filler and SEI.
        const bool setup = hevc ? (type >= 32 && type <= 40) : (type >= 6 && type <= 9);
        if (!setup)
            pictures.push_back(nal);
    }
    return pictures;
}

std::vector<StoredPacket> ReadStoredPackets(const std::string& path, std::string* handlerName)
{
    std::vector<StoredPacket> packets;
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, path.c_str(), nullptr, nullptr) < 0)
        return packets;
    // When there is no stream info or no video stream, the list stays empty, but the input is
    // still closed below.
    const int stream = avformat_find_stream_info(format, nullptr) >= 0
                           ? av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0)
                           : -1;
    if (stream >= 0) {
        if (handlerName) {
            const AVDictionaryEntry* entry =
                av_dict_get(format->streams[stream]->metadata, "handler_name", nullptr, 0);
            *handlerName = entry ? entry->value : "";
        }
        // A container's own set-up data (avcC, hvcC) begins with a version
        // byte of 1; Annex B set-up data, or none, means Annex B packets.
        const AVCodecParameters* parameters = format->streams[stream]->codecpar;
        // The size test comes first, so extradata is only read when it exists.
        const bool annexB = parameters->extradata_size < 1 || parameters->extradata[0] == 0;
        AVPacket* packet = av_packet_alloc();
        while (av_read_frame(format, packet) >= 0) {
            if (packet->stream_index == stream) {
                StoredPacket stored;
                stored.nals = NalUnitsOf(packet->data, packet->size, annexB);
                stored.key = packet->flags & AV_PKT_FLAG_KEY;
                // Missing timestamps become INT64_MIN in place of FFmpeg's own marker.
                stored.pts = packet->pts == AV_NOPTS_VALUE ? INT64_MIN : packet->pts;
                stored.dts = packet->dts == AV_NOPTS_VALUE ? INT64_MIN : packet->dts;
                stored.timeBase = format->streams[stream]->time_base;
                packets.push_back(std::move(stored));
            }
            // Every packet is unreferenced after use, including those of other streams, so one
            // packet object serves the whole read.
            av_packet_unref(packet);
        }
        av_packet_free(&packet);
    }
    avformat_close_input(&format);
    return packets;
}
