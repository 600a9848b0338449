#include "recording/Mp4Writer.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/opt.h>
}

struct Mp4Writer::Impl
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;
    AVPacket* packet = nullptr;
    bool headerWritten = false;
    bool registered = false;
};

namespace {

constexpr AVRational kTimeBase{1, Mp4Writer::kTimeScale};
constexpr int64_t kKeyTicks = Mp4Writer::kKeyInterval.count() * Mp4Writer::kTimeScale / 1000;
// A frame's length while the file has only one frame to tell the rate by.
constexpr int64_t kDefaultFrameTicks = Mp4Writer::kTimeScale / 25;

int64_t TicksBetween(RecordingWriter::Clock::time_point from, RecordingWriter::Clock::time_point to)
{
    return std::chrono::duration_cast<std::chrono::microseconds>(to - from).count() * Mp4Writer::kTimeScale /
           1000000;
}

} // namespace

Mp4Writer::Mp4Writer() : Mp4Writer(Options{}) {}

Mp4Writer::Mp4Writer(Options options) : m_options(std::move(options)) {}

Mp4Writer::~Mp4Writer()
{
    Close();
}

bool Mp4Writer::IsOpen() const
{
    return m_impl != nullptr;
}

int64_t Mp4Writer::FrameTicks() const
{
    return m_framesWritten > 1 ? m_lastTicks / (m_framesWritten - 1) : kDefaultFrameTicks;
}

int64_t Mp4Writer::EndWallMs() const
{
    if (m_framesWritten == 0)
        return m_startWallMs;
    return m_startWallMs + (m_lastTicks + FrameTicks()) * 1000 / kTimeScale;
}

bool Mp4Writer::Open(const std::string& path)
{
    Close();
    m_path = path;
    m_framesWritten = 0;
    m_framesDropped = 0;
    m_bytes = 0;
    m_width = 0;
    m_height = 0;
    m_lastKeyTicks = -1;
    m_lastTicks = -1;
    m_failed = false;
    m_failure = Failure::None;
    m_error.clear();
    m_impl = std::make_unique<Impl>();
    Impl& d = *m_impl;
    if (!avcodec_find_encoder_by_name("libx264") ||
        avformat_alloc_output_context2(&d.format, nullptr, "mp4", path.c_str()) < 0) {
        Fail(AVERROR_ENCODER_NOT_FOUND);
        return false;
    }
    d.frame = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.frame || !d.packet) {
        Fail(AVERROR(ENOMEM));
        return false;
    }
    // The file is made now, so that a folder that cannot take it is known
    // before the camera needs it; the header waits for the first picture.
    const int opened = avio_open(&d.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        Fail(opened);
        return false;
    }
    ListAsOpen(true);
    d.registered = true;
    return true;
}

bool Mp4Writer::StartEncoder(const AVFrame* picture)
{
    Impl& d = *m_impl;
    const AVCodec* encoder = avcodec_find_encoder_by_name("libx264");
    d.codec = avcodec_alloc_context3(encoder);
    d.stream = avformat_new_stream(d.format, nullptr);
    if (!d.codec || !d.stream) {
        Fail(AVERROR(ENOMEM));
        return false;
    }
    AVCodecContext* c = d.codec;
    c->width = picture->width;
    c->height = picture->height;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = kTimeBase;
    // Nominal, for the level the stream declares (taken from the time base it
    // would claim 90,000 frames a second); the timestamps carry the real rate.
    c->framerate = AVRational{25, 1};
    // Key frames are forced by capture time; on a frame count the encoder
    // adds none of its own, only at scene changes.
    c->gop_size = 600;
    c->thread_count = m_options.threads;
    // No B-frames: a frame leaves the encoder with its look-ahead only (less
    // lost at a crash), plays at its capture time with no edit list to shift
    // it, and a stream copy (export) needs no reordering.
    c->max_b_frames = 0;
    // What the frame converter makes: BT.601, limited range.
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_SMPTE170M;
    c->color_primaries = AVCOL_PRI_SMPTE170M;
    c->color_trc = AVCOL_TRC_SMPTE170M;
    if (d.format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    AVDictionary* codecOptions = nullptr;
    av_dict_set(&codecOptions, "preset", m_options.preset.c_str(), 0);
    av_dict_set_int(&codecOptions, "crf", m_options.crf, 0);
    // A forced key frame must be one a player can start from.
    av_dict_set(&codecOptions, "forced-idr", "1", 0);
    const int opened = avcodec_open2(c, encoder, &codecOptions);
    av_dict_free(&codecOptions);
    if (opened < 0 || avcodec_parameters_from_context(d.stream->codecpar, c) < 0) {
        Fail(AVERROR(EINVAL));
        return false;
    }
    d.stream->time_base = kTimeBase;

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
    m_width = picture->width;
    m_height = picture->height;
    return true;
}

bool Mp4Writer::WantsFrame(Clock::time_point captureTime) const
{
    if (!m_impl)
        return false;
    return m_framesWritten == 0 || TicksBetween(m_firstFrameTime, captureTime) > m_lastTicks;
}

RecordingWriter::WriteResult Mp4Writer::WriteFrame(const AVFrame* picture, Clock::time_point captureTime)
{
    if (!m_impl)
        return WriteResult::Failed;
    if (!picture || picture->format != AV_PIX_FMT_YUV420P || picture->width < 2 || picture->height < 2 ||
        (picture->width & 1) || (picture->height & 1) ||
        (m_framesWritten > 0 && (picture->width != m_width || picture->height != m_height)))
        return WriteResult::Dropped;
    if (!WantsFrame(captureTime))
        return WriteResult::Dropped;
    Impl& d = *m_impl;
    if (!d.headerWritten && !StartEncoder(picture))
        return WriteResult::Failed;

    if (m_framesWritten == 0)
        m_firstFrameTime = captureTime;
    const int64_t ticks = TicksBetween(m_firstFrameTime, captureTime);
    av_frame_unref(d.frame);
    if (av_frame_ref(d.frame, picture) < 0) {
        Fail(AVERROR(ENOMEM));
        return WriteResult::Failed;
    }
    d.frame->pts = ticks;
    const bool key = m_lastKeyTicks < 0 || ticks - m_lastKeyTicks >= kKeyTicks;
    d.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    if (key)
        m_lastKeyTicks = ticks;
    const int sent = avcodec_send_frame(d.codec, d.frame);
    av_frame_unref(d.frame);
    m_lastTicks = ticks;
    ++m_framesWritten;
    if (sent < 0 || !EncodeAndWrite()) {
        Fail(d.format->pb && d.format->pb->error < 0 ? d.format->pb->error : AVERROR(EIO));
        return WriteResult::Failed;
    }
    return WriteResult::Written;
}

// Moves every packet the encoder has ready into the file, and what the muxer
// finished (a fragment) to the OS at once: a fragment left in a buffer is
// lost with the process.
bool Mp4Writer::EncodeAndWrite()
{
    Impl& d = *m_impl;
    for (;;) {
        int rc = avcodec_receive_packet(d.codec, d.packet);
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            break;
        if (rc < 0)
            return false;
        // The muxer needs a length for a fragment's last frame.
        if (d.packet->duration <= 0)
            d.packet->duration = FrameTicks();
        av_packet_rescale_ts(d.packet, d.codec->time_base, d.stream->time_base);
        d.packet->stream_index = d.stream->index;
        rc = av_write_frame(d.format, d.packet);
        av_packet_unref(d.packet);
        if (rc < 0 || d.format->pb->error < 0)
            return false;
    }
    avio_flush(d.format->pb);
    if (d.format->pb->error < 0)
        return false;
    m_bytes = avio_tell(d.format->pb);
    return true;
}

bool Mp4Writer::Close(Sync sync)
{
    if (!m_impl)
        return !m_failed;
    Impl& d = *m_impl;
    // An encoder that never had a frame has nothing to drain.
    const bool ok = !d.headerWritten || (avcodec_send_frame(d.codec, nullptr) >= 0 && EncodeAndWrite());
    const bool ended = EndOutput(d.format, d.headerWritten, ok, sync);
    Release();
    return ended;
}

// A write error: what reached the disk stays playable up to its last fragment.
void Mp4Writer::Fail(int error)
{
    AbandonOutput(m_impl->format, m_impl->headerWritten);
    Release();
    SetFailed(error);
}

void Mp4Writer::Release()
{
    if (!m_impl)
        return;
    Impl& d = *m_impl;
    av_frame_free(&d.frame);
    avcodec_free_context(&d.codec);
    ReleaseOutput(d.format, d.packet, d.registered);
    m_impl.reset();
}
