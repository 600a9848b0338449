/*
 * Checks an AVI file and rebuilds it when its index is missing. CheckAvi opens the file with the
 * AVI demuxer forced and reports it missing, unreadable, cut (no index) or indexed with its frame
 * count and duration. RepairAvi copies each readable video and audio packet through the AVI muxer,
 * which writes a fresh index, into path plus ".repairing", syncs that file and renames it over the
 * original. On any failure or stop after the temporary file is opened, it is removed, and the
 * original is replaced only by the final rename.
 */
#include "index/AviRepair.h"

#include "app/FileSync.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

int64_t FileSize(const std::string& path)
{
    struct stat st;
    // -1 when stat fails, which CheckAvi reports as Missing.
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// The input side: the file read as AVI, whatever it looks like.
struct Input
{
    AVFormatContext* format = nullptr;
    int videoStream = -1;

    explicit Input(const std::string& path)
    {
        // Forced: a damaged file must not be taken for another format and copied as AVI.
        const AVInputFormat* avi = av_find_input_format("avi");
        if (!avi || avformat_open_input(&format, path.c_str(), avi, nullptr) < 0) {
            format = nullptr;
            return;
        }
        // The first video stream is taken; a file without one leaves videoStream at -1 and Ok
        // false.
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                videoStream = static_cast<int>(i);
                break;
            }
        }
    }
    ~Input() { avformat_close_input(&format); }
    bool Ok() const { return format && videoStream >= 0; }
    // Valid only when Ok is true.
    AVStream* Video() const { return format->streams[videoStream]; }
};

int64_t ToMs(int64_t value, AVRational timeBase)
{
    // av_rescale_q rounds to the nearest millisecond.
    return av_rescale_q(value, timeBase, AVRational{1, 1000});
}

struct Output
{
    AVFormatContext* format = nullptr;
    bool headerWritten = false;
    ~Output()
    {
        if (format && format->pb)
            avio_closep(&format->pb);
        avformat_free_context(format);
    }
};

} // namespace

AviCheck CheckAvi(const std::string& path, AviFacts& facts)
{
    facts = AviFacts{};
    facts.bytes = FileSize(path);
    if (facts.bytes < 0)
        return AviCheck::Missing;
    Input in(path);
    if (!in.Ok())
        return AviCheck::Unreadable;
    // The demuxer loads idx1 (or the OpenDML index) while reading the header;
    // it holds one entry per picture, none for empty chunks.
    const AVStream* video = in.Video();
    const int entries = avformat_index_get_entries_count(video);
    // A file whose writer stopped before the index was written has no entries and is reported as
    // Cut.
    if (entries <= 0)
        return AviCheck::Cut;
    facts.frames = entries;
    if (video->duration != AV_NOPTS_VALUE)
        facts.durationMs = ToMs(video->duration, video->time_base);
    return AviCheck::Indexed;
}

RepairResult RepairAvi(const std::string& path, AviFacts& facts, const std::atomic<bool>* stop)
{
    facts = AviFacts{};
    Input in(path);
    if (!in.Ok())
        return RepairResult::Unrepairable;

    const std::string temp = path + ".repairing";
    Output out;
    if (avformat_alloc_output_context2(&out.format, nullptr, "avi", temp.c_str()) < 0)
        return RepairResult::Failed;
    // Maps each input stream to its output stream; streams that are neither video nor audio stay
    // -1 and their packets are dropped.
    std::vector<int> streamMap(in.format->nb_streams, -1);
    for (unsigned i = 0; i < in.format->nb_streams; ++i) {
        const AVStream* source = in.format->streams[i];
        const AVMediaType type = source->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        AVStream* target = avformat_new_stream(out.format, nullptr);
        if (!target || avcodec_parameters_copy(target->codecpar, source->codecpar) < 0)
            return RepairResult::Failed;
        // The muxer may change this time base when it writes the header, which is why packets are
        // rescaled against the output stream's time base below.
        target->time_base = source->time_base;
        target->avg_frame_rate = source->avg_frame_rate;
        target->r_frame_rate = source->r_frame_rate;
        streamMap[i] = target->index;
    }
    if (avio_open(&out.format->pb, temp.c_str(), AVIO_FLAG_WRITE) < 0)
        return RepairResult::Failed;
    // Closes the output and deletes the temporary file; every failure after the file was opened
    // goes through it.
    const auto abandon = [&](RepairResult result) {
        avio_closep(&out.format->pb);
        std::remove(temp.c_str());
        return result;
    };
    if (avformat_write_header(out.format, nullptr) < 0)
        return abandon(RepairResult::Failed);

    AVPacket* packet = av_packet_alloc();
    int64_t frames = 0;
    int64_t endSlot = 0; // slots covered by the video stream, in its time base
    bool writeFailed = false;
    while (av_read_frame(in.format, packet) >= 0) {
        if (stop && stop->load()) {
            av_packet_free(&packet);
            return abandon(RepairResult::Stopped);
        }
        const int target = streamMap[packet->stream_index];
        // A chunk cut by the crash reads short: its picture would be damaged.
        if (target < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT) || packet->dts == AV_NOPTS_VALUE) {
            av_packet_unref(packet);
            continue;
        }
        const bool isVideo = packet->stream_index == in.videoStream;
        if (isVideo) {
            ++frames;
            // The end of the last video packet, at least one slot long: with a 1/25 time base and
            // last dts 249, endSlot is 250, or 10000 ms.
            endSlot = packet->dts + std::max<int64_t>(packet->duration, 1);
        }
        av_packet_rescale_ts(packet, in.format->streams[packet->stream_index]->time_base,
                             out.format->streams[target]->time_base);
        packet->stream_index = target;
        // A byte position in the damaged file means nothing in the new one.
        packet->pos = -1;
        // The I/O error flag is checked too, so a failed write is caught even when the call itself
        // reports success.
        if (av_interleaved_write_frame(out.format, packet) < 0 || out.format->pb->error < 0) {
            writeFailed = true;
            break;
        }
    }
    av_packet_free(&packet);
    if (writeFailed)
        return abandon(RepairResult::Failed);
    // No video picture survived, so nothing is worth keeping.
    if (frames == 0)
        return abandon(RepairResult::Unrepairable);
    if (av_write_trailer(out.format) < 0 || out.format->pb->error < 0)
        return abandon(RepairResult::Failed);
    // Closing and SyncFileToDevice must both succeed before the rename may replace the original.
    if (avio_closep(&out.format->pb) < 0 || !SyncFileToDevice(temp)) {
        std::remove(temp.c_str());
        return RepairResult::Failed;
    }
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return RepairResult::Failed;
    }
    facts.frames = frames;
    // Duration comes from the copied video slots, not from the damaged file's header.
    facts.durationMs = ToMs(endSlot, in.Video()->time_base);
    facts.bytes = FileSize(path);
    return RepairResult::Repaired;
}
