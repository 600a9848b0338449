/*
 * Wraps an FFmpeg output context that writes already-encoded packets into a new file. Create
 * allocates the context for a named muxer, and AddStream and the AddVideo forms add streams,
 * remembering each one's source time base. Begin opens the file and writes the header, Write
 * rescales each packet into the muxer's time base, and Finish writes the trailer and closes the
 * file. Impl holds the state these calls share: headerWritten gates writing, and finished marks a
 * file to keep. Any other end goes through Abandon, which deletes the file.
 */
#include "media/StreamCopyMuxer.h"

#include "media/AviIndex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <algorithm>
#include <cstdio>
#include <cstring>

struct StreamCopyMuxer::Impl
{
    std::string path;
    AVFormatContext* format = nullptr;
    AVPacket* packet = nullptr;
    // Indexed by the stream number AddStream returns. Holds the time base in which the caller's
    // packets for that stream arrive.
    std::vector<AVRational> sourceBase; // per stream
    bool headerWritten = false;
    bool finished = false;

    // The file's own write error, which the muxer's calls do not always return.
    int Checked(int rc) const
    {
        // A negative rc is returned as it is. Otherwise a pending error on the output file is
        // returned, or else 0, so a positive rc such as avformat_write_header may give becomes 0.
        return rc < 0 ? rc : (format && format->pb ? std::min(format->pb->error, 0) : 0);
    }

    void Close()
    {
        // Clearing format makes a second call do nothing. The destructor calls this after Abandon
        // may already have done so.
        if (format) {
            if (format->pb)
                avio_closep(&format->pb);
            avformat_free_context(format);
            format = nullptr;
        }
    }
};

StreamCopyMuxer::StreamCopyMuxer() : m_impl(new Impl) {}

StreamCopyMuxer::~StreamCopyMuxer()
{
    // A file that was neither finished nor abandoned is removed, so a caller's early return leaves
    // no partial file.
    if (!m_impl->finished && m_impl->format)
        Abandon();
    m_impl->Close();
    av_packet_free(&m_impl->packet);
    delete m_impl;
}

int StreamCopyMuxer::Create(const std::string& path, const std::string& muxer)
{
    // The path is only remembered here. Begin opens it and Abandon removes it.
    m_impl->path = path;
    return avformat_alloc_output_context2(&m_impl->format, nullptr, muxer.c_str(), path.c_str());
}

int StreamCopyMuxer::AddStream(const AVCodecParameters* codec, int timeBaseNum, int timeBaseDen, int rateNum,
                               int rateDen)
{
    if (!m_impl->format)
        return AVERROR(EINVAL);
    AVStream* stream = avformat_new_stream(m_impl->format, nullptr);
    if (!stream)
        return AVERROR(ENOMEM);
    const int rc = avcodec_parameters_copy(stream->codecpar, codec);
    if (rc < 0)
        return rc;
    // Set before the header is written, and the muxer may replace time_base at that point. That is
    // why the source base is kept separately.
    stream->time_base = AVRational{timeBaseNum, timeBaseDen};
    stream->avg_frame_rate = AVRational{rateNum, rateDen};
    stream->r_frame_rate = stream->avg_frame_rate;
    m_impl->sourceBase.push_back(stream->time_base);
    // The number Write and WriteFrame expect as their stream argument.
    return stream->index;
}

int StreamCopyMuxer::AddVideo(const VideoStreamFormat& format)
{
    MediaIndex::Decoding decoding;
    decoding.codecId = CodecIdOfFourcc(format.fourcc);
    decoding.codecTag = format.fourcc;
    decoding.width = format.width;
    decoding.height = format.height;
    decoding.extradata = format.extradata;
    // The time base is scale/rate and the frame rate is rate/scale. For example, scale 1 and rate
    // 25 give packets timed in 1/25 s slots, so pts 50 is 2 s, at 25 frames a second.
    return AddVideo(decoding, int(format.scale), int(format.rate), int(format.rate), int(format.scale));
}

int StreamCopyMuxer::AddVideo(const MediaIndex::Decoding& decoding, int timeScale)
{
    // The rate is unknown up front: the frames' own times tell it.
    return AddVideo(decoding, 1, timeScale, 0, 1);
}

int StreamCopyMuxer::AddVideo(const MediaIndex::Decoding& format, int timeBaseNum, int timeBaseDen,
                              int rateNum, int rateDen)
{
    AVCodecParameters* par = avcodec_parameters_alloc();
    if (!par)
        return AVERROR(ENOMEM);
    par->codec_type = AVMEDIA_TYPE_VIDEO;
    par->codec_id = AVCodecID(format.codecId);
    par->codec_tag = format.codecTag;
    par->width = format.width;
    par->height = format.height;
    if (!format.extradata.empty()) {
        // Zeroed padding after the bytes, as FFmpeg's readers of extradata expect.
        par->extradata =
            static_cast<uint8_t*>(av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!par->extradata) {
            avcodec_parameters_free(&par);
            return AVERROR(ENOMEM);
        }
        std::memcpy(par->extradata, format.extradata.data(), format.extradata.size());
        par->extradata_size = int(format.extradata.size());
    }
    const int rc = AddStream(par, timeBaseNum, timeBaseDen, rateNum, rateDen);
    // AddStream copied the parameters, extradata included, so this temporary set is freed whether
    // or not it succeeded.
    avcodec_parameters_free(&par);
    return rc;
}

int StreamCopyMuxer::Begin()
{
    Impl& d = *m_impl;
    if (!d.format)
        return AVERROR(EINVAL);
    // The packet that WriteFrame fills. Because it is allocated only here, WriteFrame before Begin
    // returns EINVAL.
    d.packet = av_packet_alloc();
    if (!d.packet)
        return AVERROR(ENOMEM);
    int rc = avio_open(&d.format->pb, d.path.c_str(), AVIO_FLAG_WRITE);
    if (rc < 0)
        return rc;
    // Every stream must be added by now, since the header fixes the stream list and may change the
    // streams' time bases.
    rc = d.Checked(avformat_write_header(d.format, nullptr));
    d.headerWritten = rc >= 0;
    return rc;
}

int StreamCopyMuxer::Write(AVPacket* packet, int stream)
{
    Impl& d = *m_impl;
    // Before Begin, after Finish or Abandon, or for an unknown stream, the packet is still
    // emptied, so Write always leaves it empty.
    if (!d.headerWritten || stream < 0 || size_t(stream) >= d.sourceBase.size()) {
        av_packet_unref(packet);
        return AVERROR(EINVAL);
    }
    // The muxer may have chosen another time base for the stream at Begin.
    av_packet_rescale_ts(packet, d.sourceBase[size_t(stream)], d.format->streams[stream]->time_base);
    packet->stream_index = stream;
    // The byte offset from the source file means nothing in the new one.
    packet->pos = -1;
    return d.Checked(av_interleaved_write_frame(d.format, packet));
}

int StreamCopyMuxer::WriteFrame(int stream, const std::vector<uint8_t>& data, int64_t pts, bool key)
{
    // Decoding and presentation time are both pts, and the frame is one slot long, which suits
    // frames on a grid of slots.
    return WriteFrame(stream, data, pts, pts, 1, key);
}

int StreamCopyMuxer::WriteFrame(int stream, const std::vector<uint8_t>& data, int64_t dts, int64_t pts,
                                int64_t duration, bool key)
{
    Impl& d = *m_impl;
    if (!d.packet)
        return AVERROR(EINVAL);
    // Releases the previous frame's buffer before a new one of this size is allocated.
    av_packet_unref(d.packet);
    const int rc = av_new_packet(d.packet, int(data.size()));
    if (rc < 0)
        return rc;
    if (!data.empty())
        std::memcpy(d.packet->data, data.data(), data.size());
    d.packet->dts = dts;
    d.packet->pts = pts;
    d.packet->duration = duration;
    if (key)
        d.packet->flags |= AV_PKT_FLAG_KEY;
    return Write(d.packet, stream);
}

int StreamCopyMuxer::Finish()
{
    Impl& d = *m_impl;
    if (!d.format || !d.format->pb)
        return AVERROR(EINVAL);
    // The trailer is written only after a header; for AVI this is where the index is written.
    int rc = d.headerWritten ? d.Checked(av_write_trailer(d.format)) : 0;
    d.headerWritten = false;
    // The file is closed even after a trailer error, and the first error is the one reported.
    const int closed = avio_closep(&d.format->pb);
    if (rc >= 0)
        rc = closed;
    if (rc < 0) {
        // A file that failed to finish is removed rather than left half written.
        Abandon();
        return rc;
    }
    // Keeps the destructor from removing the finished file.
    d.finished = true;
    return 0;
}

void StreamCopyMuxer::Abandon()
{
    Impl& d = *m_impl;
    // Blocks any later Write, and finished then keeps the destructor from calling this again.
    d.headerWritten = false;
    d.Close();
    // Removes the path even if Begin never opened it; std::remove then simply fails.
    if (!d.path.empty())
        std::remove(d.path.c_str());
    d.finished = true;
}
