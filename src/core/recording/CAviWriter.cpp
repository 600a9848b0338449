/*
 * Encodes camera frames into an AVI file with libavcodec's MPEG-4 encoder and libavformat's avi
 * muxer. Open builds the Impl (format context, encoder, stream, frames, packet) and writes the
 * header. WriteFrame places each picture on a 1/25 s slot grid anchored at the first written frame
 * and chooses key frames by slot distance; the cv::Mat overload first converts into scratch.
 * EncodeAndWrite then moves packets into the muxer. Close drains the encoder and ends the output.
 * Fail and Release free the Impl, so a null m_impl means the writer is closed or failed.
 */
#include "recording/CAviWriter.h"

#include "media/FfmpegError.h"
#include "recording/FrameConverter.h"

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/imgutils.h>
}

struct CAviWriter::Impl
{
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    AVStream* stream = nullptr;
    AVFrame* frame = nullptr;   // what goes to the encoder: a reference plus this frame's slot
    AVFrame* scratch = nullptr; // BGR input converted
    AVPacket* packet = nullptr;
    FrameConverter converter;
    bool headerWritten = false;
    bool registered = false;
};

namespace {

} // namespace

CAviWriter::CAviWriter() = default;

CAviWriter::~CAviWriter()
{
    Close();
}

int64_t CAviWriter::SlotOf(Clock::time_point origin, Clock::time_point captureTime)
{
    // slotUs is 40000. sinceUs 59999 gives (59999+20000)/40000 = 1 and 60000 gives 2. On the
    // negative side, -60000 gives -(79999/40000) = -1 and -60001 gives -2.
    constexpr int64_t slotUs = 1000000 / kFps;
    const int64_t sinceUs =
        std::chrono::duration_cast<std::chrono::microseconds>(captureTime - origin).count();
    // Round half up, also for negative times.
    return sinceUs >= 0 ? (sinceUs + slotUs / 2) / slotUs : -((-sinceUs + slotUs / 2 - 1) / slotUs);
}

bool CAviWriter::IsOpen() const
{
    return m_impl != nullptr;
}

int64_t CAviWriter::SlotsCovered() const
{
    // This is 0 before any frame, since m_lastSlot starts at -1.
    return m_lastSlot + 1;
}

bool CAviWriter::Open(const std::string& path)
{
    Close();
    m_path = path;
    m_lastSlot = -1;
    m_lastKeySlot = -1;
    m_keyFrames = 0;
    m_framesWritten = 0;
    m_framesDropped = 0;
    m_bytes = 0;
    m_failed = false;
    m_failure = Failure::None;
    m_error.clear();
    m_impl = std::make_unique<Impl>();
    Impl& d = *m_impl;

    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_MPEG4);
    // Every failure below goes through Fail, which releases the Impl, so a false return always
    // leaves the writer closed.
    if (!encoder || avformat_alloc_output_context2(&d.format, nullptr, "avi", path.c_str()) < 0) {
        Fail(AVERROR(EINVAL));
        return false;
    }
    d.codec = avcodec_alloc_context3(encoder);
    d.stream = avformat_new_stream(d.format, nullptr);
    d.frame = av_frame_alloc();
    d.scratch = av_frame_alloc();
    d.packet = av_packet_alloc();
    if (!d.codec || !d.stream || !d.frame || !d.scratch || !d.packet) {
        Fail(AVERROR(ENOMEM));
        return false;
    }

    AVCodecContext* c = d.codec;
    c->width = kWidth;
    c->height = kHeight;
    c->pix_fmt = AV_PIX_FMT_YUV420P;
    c->time_base = AVRational{1, kFps};
    c->framerate = AVRational{kFps, 1};
    // The encoder's own count of frames (600 is the most MPEG-4 Part 2
    // takes) never forces a key frame before WriteFrame does by capture time.
    c->gop_size = 600;
    c->max_b_frames = 0; // a frame's packet must leave the encoder with it
    c->flags |= AV_CODEC_FLAG_QSCALE;
    c->global_quality = FF_QP2LAMBDA * kQuantiser;
    c->codec_tag = MKTAG('X', 'V', 'I', 'D');
    c->thread_count = 1; // cameras are encoded side by side already
    if (d.format->oformat->flags & AVFMT_GLOBALHEADER)
        c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (avcodec_open2(c, encoder, nullptr) < 0 ||
        avcodec_parameters_from_context(d.stream->codecpar, c) < 0) {
        Fail(AVERROR(EINVAL));
        return false;
    }
    d.stream->time_base = c->time_base;
    d.stream->avg_frame_rate = c->framerate;
    d.stream->codecpar->codec_tag = c->codec_tag;

    const int opened = avio_open(&d.format->pb, path.c_str(), AVIO_FLAG_WRITE);
    if (opened < 0) {
        Fail(opened);
        return false;
    }
    // Registration comes before the header. registered lets Release pass on to ReleaseOutput that
    // the listing was made.
    ListAsOpen(true);
    d.registered = true;
    const int header = avformat_write_header(d.format, nullptr);
    if (header < 0) {
        Fail(header);
        return false;
    }
    d.headerWritten = true;
    // The header is flushed at once, so the file on disk starts with it; m_bytes then starts at
    // the header's size.
    avio_flush(d.format->pb);
    m_lastFlush = Clock::now();
    if (d.format->pb->error < 0) {
        Fail(d.format->pb->error);
        return false;
    }
    m_bytes = avio_tell(d.format->pb);
    return true;
}

bool CAviWriter::WantsFrame(Clock::time_point captureTime) const
{
    if (!m_impl)
        return false;
    // Before the first frame any time is wanted, because the grid has no anchor yet.
    return m_framesWritten == 0 || SlotOf(m_firstFrameTime, captureTime) > m_lastSlot;
}

CAviWriter::WriteResult CAviWriter::WriteFrame(const cv::Mat& frame, Clock::time_point captureTime)
{
    if (!m_impl)
        return WriteResult::Failed;
    // Unusable input is Dropped, not Failed: the file stays open for later frames.
    if (frame.empty() || frame.depth() != CV_8U || !WantsFrame(captureTime))
        return WriteResult::Dropped;
    Picture picture;
    switch (frame.channels()) {
    case 1:
        picture.format = AV_PIX_FMT_GRAY8;
        break;
    case 3:
        picture.format = AV_PIX_FMT_BGR24;
        break;
    case 4:
        picture.format = AV_PIX_FMT_BGRA;
        break;
    default:
        return WriteResult::Dropped;
    }
    picture.width = frame.cols;
    picture.height = frame.rows;
    picture.data[0] = frame.data;
    picture.linesize[0] = int(frame.step[0]);
    Impl& d = *m_impl;
    // The slot is checked in WantsFrame before converting, so frames that would be dropped cost no
    // conversion.
    if (!PrepareWritableFrame(d.scratch, kWidth, kHeight) || !d.converter.Convert(picture, d.scratch))
        return WriteResult::Dropped;
    return WriteFrame(d.scratch, captureTime);
}

CAviWriter::WriteResult CAviWriter::WriteFrame(const AVFrame* picture, Clock::time_point captureTime)
{
    if (!m_impl)
        return WriteResult::Failed;
    if (!picture || picture->format != AV_PIX_FMT_YUV420P || picture->width != kWidth ||
        picture->height != kHeight)
        return WriteResult::Dropped;

    if (m_framesWritten == 0)
        m_firstFrameTime = captureTime;
    const int64_t slot = SlotOf(m_firstFrameTime, captureTime);
    if (slot <= m_lastSlot)
        return WriteResult::Dropped;

    Impl& d = *m_impl;
    av_frame_unref(d.frame);
    // d.frame references the caller's buffers, so setting pts and pict_type leaves the caller's
    // picture untouched.
    if (av_frame_ref(d.frame, picture) < 0) {
        Fail(AVERROR(ENOMEM));
        return WriteResult::Failed;
    }
    d.frame->pts = slot;
    // A key frame when the next frame, at the camera's present pace, would
    // lie more than the interval after the last one: so they are never
    // further apart than that, at 25 fps or at 2.
    const int64_t pace = m_lastSlot >= 0 ? slot - m_lastSlot : 1;
    // Example with an interval of 25 at about 10 fps (pace 3), last key at slot 0: at slot 21,
    // 21+3 = 24 gives no key; at slot 24, 27 > 25 gives a key. The keys stay within 25 slots of
    // each other.
    const bool key = m_lastKeySlot < 0 || slot + pace - m_lastKeySlot > m_keyFrameSlots;
    d.frame->pict_type = key ? AV_PICTURE_TYPE_I : AV_PICTURE_TYPE_NONE;
    // With a fixed quantiser the encoder takes each picture's own quality;
    // left at 0 it would encode at the finest quantiser allowed.
    d.frame->quality = d.codec->global_quality;
    const int sent = avcodec_send_frame(d.codec, d.frame);
    // The encoder holds its own reference after sending, so the writer's reference is dropped
    // right away.
    av_frame_unref(d.frame);
    if (sent < 0 || !EncodeAndWrite()) {
        // The muxer's I/O error is reported when there is one; otherwise the failure is reported
        // as EIO.
        Fail(d.format->pb && d.format->pb->error < 0 ? d.format->pb->error : AVERROR(EIO));
        return WriteResult::Failed;
    }
    // The cursor and counters advance only after a successful encode, so a failed frame leaves no
    // trace in them.
    m_lastSlot = slot;
    ++m_framesWritten;
    if (key) {
        m_lastKeySlot = slot;
        ++m_keyFrames;
    }

    const auto now = Clock::now();
    // The periodic flush bounds how much a killed process can lose.
    if (now - m_lastFlush >= kFlushInterval) {
        avio_flush(d.format->pb);
        m_lastFlush = now;
        if (d.format->pb->error < 0) {
            Fail(d.format->pb->error);
            return WriteResult::Failed;
        }
    }
    m_bytes = avio_tell(d.format->pb);
    return WriteResult::Written;
}

// Moves every packet the encoder has ready into the file.
bool CAviWriter::EncodeAndWrite()
{
    Impl& d = *m_impl;
    for (;;) {
        int rc = avcodec_receive_packet(d.codec, d.packet);
        // EAGAIN means the encoder needs more input. EOF comes after the null-frame drain in
        // Close.
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return true;
        if (rc < 0)
            return false;
        // When the header was written, the muxer may have changed the stream's time base from the
        // codec's 1/25, so timestamps are rescaled.
        av_packet_rescale_ts(d.packet, d.codec->time_base, d.stream->time_base);
        d.packet->stream_index = d.stream->index;
        rc = av_write_frame(d.format, d.packet);
        av_packet_unref(d.packet);
        if (rc < 0 || d.format->pb->error < 0)
            return false;
    }
}

void CAviWriter::Flush()
{
    if (!m_impl)
        return;
    avio_flush(m_impl->format->pb);
    m_lastFlush = Clock::now();
    if (m_impl->format->pb->error < 0)
        Fail(m_impl->format->pb->error);
}

bool CAviWriter::Close(Sync sync)
{
    // For a writer that is already closed, this reports whether it ended by a failure.
    if (!m_impl)
        return !m_failed;
    Impl& d = *m_impl;
    // A null frame ends the stream and drains the encoder's remaining packets. EndOutput is told
    // whether that worked, and the Impl is freed either way.
    const bool ok = avcodec_send_frame(d.codec, nullptr) >= 0 && EncodeAndWrite();
    const bool ended = EndOutput(d.format, d.headerWritten, ok, sync);
    Release();
    return ended;
}

// A write error: finish what can be finished so the frames already on disk stay
// playable, then let go of everything.
void CAviWriter::Fail(int error)
{
    // AbandonOutput needs the format context, so it must run before Release frees it. Every caller
    // has checked that m_impl is non-null.
    AbandonOutput(m_impl->format, m_impl->headerWritten);
    Release();
    SetFailed(error);
}

void CAviWriter::Release()
{
    if (!m_impl)
        return;
    Impl& d = *m_impl;
    // Frames and codec go first; the format context and packet are handed to ReleaseOutput, which
    // also learns whether the file was registered.
    av_frame_free(&d.frame);
    av_frame_free(&d.scratch);
    avcodec_free_context(&d.codec);
    ReleaseOutput(d.format, d.packet, d.registered);
    m_impl.reset();
}
