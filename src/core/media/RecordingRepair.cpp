/*
 * Repairs a cut AVI recording by copying its packets into a fresh AVI beside it, so that the muxer
 * writes a complete index, and then puts the copy in place of the original. RepairRecording
 * chooses what to do from the container named by the file's extension. RepairAvi opens the input
 * with the demuxer forced and maps its video and audio streams onto a StreamCopyMuxer. It then
 * copies every readable packet while counting video frames and the end time, and finally finishes,
 * syncs and renames. On any early return the muxer is left unfinished, and its destructor then
 * removes the temporary file.
 */
#include "media/RecordingRepair.h"

#include "app/FileSync.h"
#include "media/RecordingName.h"
#include "media/StreamCopyMuxer.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// The input side: the file read in the container its name says, whatever it
// looks like.
struct Input
{
    AVFormatContext* format = nullptr;
    // Index of the first video stream. It stays -1 when there is none, which makes the file
    // unrepairable.
    int videoStream = -1;

    Input(const std::string& path, const char* demuxer)
    {
        // Forced: a damaged file must not be taken for another format and copied.
        const AVInputFormat* input = av_find_input_format(demuxer);
        if (!input || avformat_open_input(&format, path.c_str(), input, nullptr) < 0) {
            format = nullptr;
            return;
        }
        for (unsigned i = 0; i < format->nb_streams; ++i) {
            if (format->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
                videoStream = static_cast<int>(i);
                break;
            }
        }
    }
    ~Input() { avformat_close_input(&format); }
    // Video() should only be called when this holds, because it indexes the streams by videoStream
    // directly.
    bool Ok() const { return format && videoStream >= 0; }
    AVStream* Video() const { return format->streams[videoStream]; }
};

RepairResult RepairAvi(const std::string& path, RecordingFacts& facts, const std::atomic<bool>* stop)
{
    Input in(path, "avi");
    if (!in.Ok())
        return RepairResult::Unrepairable;

    const std::string temp = path + ".repairing";
    StreamCopyMuxer out;
    if (out.Create(temp, "avi") < 0)
        return RepairResult::Failed;
    // Maps input stream numbers to output stream numbers. A value of -1 marks streams that are
    // neither video nor audio, and their packets are skipped in the loop.
    std::vector<int> streamMap(in.format->nb_streams, -1);
    for (unsigned i = 0; i < in.format->nb_streams; ++i) {
        const AVStream* source = in.format->streams[i];
        const AVMediaType type = source->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO && type != AVMEDIA_TYPE_AUDIO)
            continue;
        streamMap[i] = out.AddStream(source->codecpar, source->time_base.num, source->time_base.den,
                                     source->avg_frame_rate.num, source->avg_frame_rate.den);
        if (streamMap[i] < 0)
            return RepairResult::Failed;
    }
    if (out.Begin() < 0)
        return RepairResult::Failed;

    AVPacket* packet = av_packet_alloc();
    int64_t frames = 0, keyFrames = 0;
    int64_t endSlot = 0; // slots covered by the video stream, in its time base
    bool writeFailed = false;
    while (av_read_frame(in.format, packet) >= 0) {
        // Checked once per packet. Returning here leaves out unfinished, so its destructor removes
        // the temporary file and the original stays as it was.
        if (stop && stop->load()) {
            av_packet_free(&packet);
            return RepairResult::Stopped;
        }
        const int target = streamMap[size_t(packet->stream_index)];
        // A chunk cut by the crash reads short: its picture would be damaged.
        if (target < 0 || (packet->flags & AV_PKT_FLAG_CORRUPT) || packet->dts == AV_NOPTS_VALUE) {
            av_packet_unref(packet);
            continue;
        }
        if (packet->stream_index == in.videoStream) {
            ++frames;
            keyFrames += (packet->flags & AV_PKT_FLAG_KEY) ? 1 : 0;
            // The end of the last video packet. For example, time base 1/25, last dts 249 and
            // duration 1 give 250, which becomes 10000 ms in facts.durationMs. A duration of 0
            // still counts as one slot.
            endSlot = packet->dts + std::max<int64_t>(packet->duration, 1);
        }
        if (out.Write(packet, target) < 0) {
            writeFailed = true;
            break;
        }
    }
    av_packet_free(&packet);
    if (writeFailed)
        return RepairResult::Failed;
    // No usable video packet was found, so the copy would hold no picture. The muxer's destructor
    // drops the temporary file.
    if (frames == 0)
        return RepairResult::Unrepairable;
    if (out.Finish() < 0)
        return RepairResult::Failed;
    // The copy must be on the device before it replaces the original. After a successful Finish
    // the muxer no longer removes its file, so the temporary file is removed explicitly here.
    if (!SyncFileToDevice(temp) || std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        return RepairResult::Failed;
    }
    facts.frames = frames;
    facts.keyFrames = keyFrames;
    facts.durationMs = av_rescale_q(endSlot, in.Video()->time_base, AVRational{1, 1000});
    struct stat st;
    // Size of the repaired file, or -1 when stat fails.
    facts.bytes = ::stat(path.c_str(), &st) == 0 ? int64_t(st.st_size) : -1;
    return RepairResult::Repaired;
}

} // namespace

RepairResult RepairRecording(const std::string& path, RecordingFacts& facts, const std::atomic<bool>* stop)
{
    // Reset first, so the caller gets default facts for every result except Repaired.
    facts = RecordingFacts{};
    switch (ContainerOfFile(path)) {
    case Container::Avi:
        return RepairAvi(path, facts, stop);
    // A name with an MP4 extension falls through to Unrepairable, and the file is left untouched.
    case Container::Mp4:
        break; // not written by this version yet
    }
    return RepairResult::Unrepairable;
}
