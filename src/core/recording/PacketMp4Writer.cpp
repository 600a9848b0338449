#include "recording/PacketMp4Writer.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>

struct PacketMp4Writer::Impl
{
    AVFormatContext* format = nullptr;
    AVStream* stream = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool registered = false;
};

namespace {

// A frame's length while nothing tells it (no duration, one packet so far).
constexpr AVRational kDefaultFrame{1, 25};

} // namespace

PacketMp4Writer::PacketMp4Writer() = default;

PacketMp4Writer::~PacketMp4Writer()
{
    Close();
}

bool PacketMp4Writer::IsOpen() const
{
    return m_impl != nullptr;
}

int64_t PacketMp4Writer::EndWallMs() const
{
    if (m_framesWritten == 0)
        return m_startWallMs;
    return m_startWallMs + av_rescale_q(m_endTicks, m_format.timeBase, AVRational{1, 1000});
}

bool PacketMp4Writer::Open(const std::string& path)
{
    Close();
    m_path = path;
    m_framesWritten = 0;
    m_framesDropped = 0;
    m_bytes = 0;
    m_format = PacketFormat();
    m_origin = 0;
    m_lastDts = 0;
    m_endTicks = 0;
    m_lastDuration = 0;
    m_failed = false;
    m_failure = Failure::None;
    m_error.clear();
    m_impl = std::make_unique<Impl>();
    Impl& d = *m_impl;
    if (avformat_alloc_output_context2(&d.format, nullptr, "mp4", path.c_str()) < 0) {
        Fail(AVERROR_MUXER_NOT_FOUND);
        return false;
    }
    d.packet = av_packet_alloc();
    if (!d.packet) {
        Fail(AVERROR(ENOMEM));
        return false;
    }
    // Made now, so that a folder that cannot take it is known before the
    // camera needs it; the header waits for the stream's first key frame.
    const int opened = avio_open(&d.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        Fail(opened);
        return false;
    }
    ListAsOpen(true);
    d.registered = true;
    return true;
}

bool PacketMp4Writer::StartFile(const PacketFormat& format)
{
    Impl& d = *m_impl;
    d.stream = avformat_new_stream(d.format, nullptr);
    if (!d.stream) {
        Fail(AVERROR(ENOMEM));
        return false;
    }
    AVCodecParameters* parameters = d.stream->codecpar;
    parameters->codec_type = AVMEDIA_TYPE_VIDEO;
    parameters->codec_id = AVCodecID(format.codecId);
    parameters->width = format.width;
    parameters->height = format.height;
    if (!format.extradata.empty()) {
        parameters->extradata =
            static_cast<uint8_t*>(av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!parameters->extradata) {
            Fail(AVERROR(ENOMEM));
            return false;
        }
        std::copy(format.extradata.begin(), format.extradata.end(), parameters->extradata);
        parameters->extradata_size = int(format.extradata.size());
    }
    // Browsers and phones play H.265 in MP4 only as "hvc1" (parameter sets in
    // the header, which the extradata gives).
    if (format.codecId == AV_CODEC_ID_HEVC && !format.extradata.empty())
        parameters->codec_tag = MKTAG('h', 'v', 'c', '1');
    d.stream->time_base = format.timeBase;
    av_dict_set(&d.stream->metadata, "handler_name", kHandlerName, 0);

    AVDictionary* muxOptions = nullptr;
    av_dict_set(&muxOptions, "movflags", "frag_keyframe+empty_moov+default_base_moof", 0);
    av_dict_set_int(&muxOptions, "frag_duration",
                    std::chrono::duration_cast<std::chrono::microseconds>(kFragment).count(), 0);
    const int header = avformat_write_header(d.format, &muxOptions);
    av_dict_free(&muxOptions);
    if (header < 0) {
        Fail(header);
        return false;
    }
    d.headerWritten = true;
    m_format = format;
    return true;
}

RecordingWriter::WriteResult PacketMp4Writer::WritePacket(const AVPacket& packet, const PacketFormat& format,
                                                          Clock::time_point captureTime)
{
    if (!m_impl)
        return WriteResult::Failed;
    if (!packet.data || packet.size <= 0 || format.timeBase.num <= 0 || format.timeBase.den <= 0)
        return WriteResult::Dropped;
    Impl& d = *m_impl;
    if (!d.headerWritten) {
        // Nothing before a key frame can be decoded.
        if (!(packet.flags & AV_PKT_FLAG_KEY))
            return WriteResult::Dropped;
        if (!StartFile(format))
            return WriteResult::Failed;
        m_firstCapture = captureTime;
        m_origin = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts != AV_NOPTS_VALUE ? packet.pts : 0;
    } else if (!format.SameStream(m_format)) {
        return WriteResult::Dropped;
    }

    const AVRational timeBase = m_format.timeBase;
    // A stream without timestamps is placed by its capture times.
    const int64_t captured = av_rescale_q(
        std::chrono::duration_cast<std::chrono::microseconds>(captureTime - m_firstCapture).count(),
        AVRational{1, 1000000}, timeBase);
    int64_t dts = packet.dts != AV_NOPTS_VALUE   ? packet.dts - m_origin
                  : packet.pts != AV_NOPTS_VALUE ? packet.pts - m_origin
                                                 : captured;
    int64_t pts = packet.pts != AV_NOPTS_VALUE ? packet.pts - m_origin : dts;
    // The muxer takes only rising decode times; a stream that jumps back (a
    // camera that reset its clock) goes on right after the last packet.
    if (m_framesWritten > 0 && dts <= m_lastDts) {
        const int64_t shift = m_lastDts + std::max<int64_t>(1, m_lastDuration) - dts;
        dts += shift;
        pts += shift;
        m_origin -= shift;
    }
    pts = std::max(pts, dts);
    if (m_framesWritten > 0)
        m_lastDuration = dts - m_lastDts;
    int64_t duration = packet.duration;
    if (duration <= 0)
        duration = m_lastDuration > 0 ? m_lastDuration : av_rescale_q(1, kDefaultFrame, timeBase);

    av_packet_unref(d.packet);
    if (av_packet_ref(d.packet, &packet) < 0) {
        Fail(AVERROR(ENOMEM));
        return WriteResult::Failed;
    }
    d.packet->dts = dts;
    d.packet->pts = pts;
    d.packet->duration = duration;
    d.packet->stream_index = d.stream->index;
    d.packet->pos = -1;
    av_packet_rescale_ts(d.packet, timeBase, d.stream->time_base);
    int rc = av_write_frame(d.format, d.packet);
    av_packet_unref(d.packet);
    // What the muxer finished (a fragment) goes to the OS at once: a fragment
    // left in a buffer is lost with the process.
    if (rc >= 0) {
        avio_flush(d.format->pb);
        rc = d.format->pb->error;
    }
    if (rc < 0) {
        Fail(rc);
        return WriteResult::Failed;
    }
    m_lastDts = dts;
    m_endTicks = std::max(m_endTicks, pts + duration);
    ++m_framesWritten;
    m_bytes = avio_tell(d.format->pb);
    return WriteResult::Written;
}

bool PacketMp4Writer::Close(Sync sync)
{
    if (!m_impl)
        return !m_failed;
    const bool ended = EndOutput(m_impl->format, m_impl->headerWritten, true, sync);
    Release();
    return ended;
}

// A write error: what reached the disk stays playable up to its last fragment.
void PacketMp4Writer::Fail(int error)
{
    AbandonOutput(m_impl->format, m_impl->headerWritten);
    Release();
    SetFailed(error);
}

void PacketMp4Writer::Release()
{
    if (!m_impl)
        return;
    Impl& d = *m_impl;
    ReleaseOutput(d.format, d.packet, d.registered);
    m_impl.reset();
}
