#include "capture/FfmpegSource.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
#include <libavutil/pixdesc.h>
}

#include <algorithm>
#include <cmath>

namespace {

// A read that brings no packet for this long ends the grab; the camera's
// channel decides when the camera counts as lost.
constexpr std::chrono::milliseconds kReadSliceMs{250};
constexpr double kDefaultFileFps = 25.0;
// How far ahead of their arrival a burst of frames may be placed.
constexpr std::chrono::milliseconds kMostCatchUp{400};

int64_t ToNs(CaptureSource::Clock::time_point t)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

bool IsNetwork(const std::string& location)
{
    return location.find("://") != std::string::npos && location.rfind("file:", 0) != 0;
}

} // namespace

FfmpegSource::FfmpegSource(const std::string& location, Pacing pacing)
    : m_location(location), m_pacing(pacing)
{
    m_packet = av_packet_alloc();
    m_frame = av_frame_alloc();
}

FfmpegSource::~FfmpegSource()
{
    CloseInput();
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
}

std::unique_ptr<FfmpegSource> FfmpegSource::Open(const std::string& location, Pacing pacing,
                                                 const OpenRequest& request)
{
    std::unique_ptr<FfmpegSource> source(new FfmpegSource(location, pacing));
    if (!source->m_packet || !source->m_frame || !source->OpenInput(request))
        return nullptr;
    return source;
}

int FfmpegSource::InterruptCallback(void* opaque)
{
    auto* self = static_cast<FfmpegSource*>(opaque);
    if (self->IsInterrupted() || (self->m_cancel && self->m_cancel->load()))
        return 1;
    return ToNs(Clock::now()) >= self->m_ioDeadlineNs.load() ? 1 : 0;
}

bool FfmpegSource::OpenInput(const OpenRequest& request)
{
    m_cancel = request.cancel;
    m_ioDeadlineNs = ToNs(request.deadline);
    m_format = avformat_alloc_context();
    if (!m_format)
        return false;
    m_format->interrupt_callback.callback = &FfmpegSource::InterruptCallback;
    m_format->interrupt_callback.opaque = this;

    AVDictionary* options = nullptr;
    if (IsNetwork(m_location)) {
        // Live streams: start from what arrives, look at it briefly.
        av_dict_set(&options, "analyzeduration", "1000000", 0);
        av_dict_set(&options, "probesize", "2000000", 0);
        av_dict_set(&options, "rtsp_transport", "tcp", 0);
        // What the look at it read is kept and delivered: a stored stream
        // would otherwise begin a second or two after the camera connected.
    }
    const int opened = avformat_open_input(&m_format, m_location.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (opened < 0) {
        m_format = nullptr; // freed by avformat_open_input on failure
        return false;
    }
    // The stream runs from here; what the look at it reads is delivered
    // later, in a burst.
    m_streamStart = Clock::now();
    m_placingBurst = true;
    m_burstOrigin = AV_NOPTS_VALUE;
    if (avformat_find_stream_info(m_format, nullptr) < 0)
        return false;

    const AVCodec* codec = nullptr;
    m_stream = av_find_best_stream(m_format, AVMEDIA_TYPE_VIDEO, -1, -1, &codec, 0);
    if (m_stream < 0 || !codec)
        return false;
    for (unsigned i = 0; i < m_format->nb_streams; ++i)
        m_format->streams[i]->discard = int(i) == m_stream ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    const AVStream* stream = m_format->streams[m_stream];

    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder || avcodec_parameters_to_context(m_decoder, stream->codecpar) < 0)
        return false;
    // Cameras are decoded side by side already; one thread each keeps the
    // latency of a frame at one frame.
    m_decoder->thread_count = 1;
    // A JPEG can be decoded at a half, a quarter or an eighth of its size for
    // a fraction of the work: a 640x480 camera recorded at 320x240 never needs
    // its full picture.
    AVDictionary* decoderOptions = nullptr;
    int lowres = 0;
    while (lowres < codec->max_lowres && request.width > 0 && request.height > 0 &&
           (stream->codecpar->width >> (lowres + 1)) >= request.width &&
           (stream->codecpar->height >> (lowres + 1)) >= request.height)
        ++lowres;
    if (lowres > 0)
        av_dict_set_int(&decoderOptions, "lowres", lowres, 0);
    const int decoderOpened = avcodec_open2(m_decoder, codec, &decoderOptions);
    av_dict_free(&decoderOptions);
    if (decoderOpened < 0)
        return false;
    const AVCodecDescriptor* descriptor = avcodec_descriptor_get(codec->id);
    m_intraOnly = descriptor && (descriptor->props & AV_CODEC_PROP_INTRA_ONLY);

    if (m_pacing == Pacing::LoopedFile) {
        double fps = av_q2d(stream->avg_frame_rate);
        if (!std::isfinite(fps) || fps < 1.0 || fps > 240.0)
            fps = av_q2d(stream->r_frame_rate);
        if (!std::isfinite(fps) || fps < 1.0 || fps > 240.0)
            fps = kDefaultFileFps;
        m_interval = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / fps));
        m_playStart = Clock::now();
        m_slot = 0;
    }
    m_cancel = request.cancel;
    return true;
}

void FfmpegSource::CloseInput()
{
    avcodec_free_context(&m_decoder);
    avformat_close_input(&m_format);
    m_packetHeld = false;
    m_frameReady = false;
    if (m_packet)
        av_packet_unref(m_packet);
}

bool FfmpegSource::ReadVideoPacket(Clock::time_point deadline, GrabResult& result)
{
    for (;;) {
        if (IsInterrupted()) {
            result = GrabResult::Interrupted;
            return false;
        }
        m_ioDeadlineNs = ToNs(std::min(deadline, Clock::now() + kReadSliceMs));
        av_packet_unref(m_packet);
        const int rc = av_read_frame(m_format, m_packet);
        if (rc >= 0) {
            if (m_packet->stream_index == m_stream)
                return true;
            continue;
        }
        if (IsInterrupted()) {
            result = GrabResult::Interrupted;
            return false;
        }
        if (rc == AVERROR_EXIT || rc == AVERROR(EAGAIN) || rc == AVERROR(ETIMEDOUT)) {
            // A slice of waiting ended; a stream that merely paused goes on.
            if (Clock::now() >= deadline) {
                result = GrabResult::Timeout;
                return false;
            }
            continue;
        }
        result = rc == AVERROR_EOF ? GrabResult::Ended : GrabResult::DeviceError;
        return false;
    }
}

FfmpegSource::Decoded FfmpegSource::DecodeHeldPacket()
{
    if (m_packetHeld) {
        m_packetHeld = false;
        if (avcodec_send_packet(m_decoder, m_packet) < 0) {
            av_packet_unref(m_packet);
            return Decoded::Failed;
        }
        av_packet_unref(m_packet);
    }
    av_frame_unref(m_frame);
    const int rc = avcodec_receive_frame(m_decoder, m_frame);
    if (rc == AVERROR(EAGAIN))
        return Decoded::NeedMore;
    return rc < 0 ? Decoded::Failed : Decoded::Picture;
}

bool FfmpegSource::Rewind(const OpenRequest& request)
{
    // Seeking back is cheaper than opening again, but not every file allows it.
    m_loopShiftPending = true;
    if (av_seek_frame(m_format, m_stream, 0, AVSEEK_FLAG_BACKWARD) >= 0) {
        avcodec_flush_buffers(m_decoder);
        return true;
    }
    CloseInput();
    if (!OpenInput(request))
        return false;
    return !m_packets || DeliverPackets();
}

CaptureSource::GrabResult FfmpegSource::Grab(Clock::time_point deadline)
{
    m_frameReady = false;
    m_packetHeld = false;
    if (m_pacing == Pacing::LoopedFile) {
        // The next frame falls due on the file's own grid.
        Clock::time_point due = m_playStart + m_interval * m_slot;
        const Clock::time_point now = Clock::now();
        if (due + m_interval < now) {
            // Decoding fell behind (or the caller was busy): resume from now
            // instead of rushing through the missed frames.
            m_playStart = now;
            m_slot = 0;
            due = now;
        }
        if (due > deadline)
            return SleepUntil(deadline) ? GrabResult::Timeout : GrabResult::Interrupted;
        if (!SleepUntil(due))
            return GrabResult::Interrupted;
    }

    bool rewound = false;
    for (;;) {
        GrabResult result = GrabResult::Frame;
        if (!ReadVideoPacket(deadline, result)) {
            if (result != GrabResult::Ended || m_pacing != Pacing::LoopedFile || rewound)
                return result;
            // End of the file: play it again. A file that gives nothing right
            // after its start has nothing to play.
            OpenRequest again;
            again.deadline = deadline;
            again.cancel = m_cancel;
            if (!Rewind(again))
                return GrabResult::Ended;
            rewound = true;
            continue;
        }
        rewound = false;
        if (m_packets) {
            TakePacket();
            break;
        }
        m_packetHeld = true;
        if (m_intraOnly)
            break;
        // Frames depend on earlier ones: every packet goes through the
        // decoder, and only a packet that yields a picture is a frame.
        if (DecodeHeldPacket() == Decoded::Picture) {
            m_frameReady = true;
            break;
        }
    }
    ++m_slot;
    const Clock::time_point arrival = Clock::now();
    m_frameTime = m_pacing == Pacing::Live ? SmoothArrival(arrival) : arrival;
    if (m_packets)
        StampPacket();
    if (m_packets && m_pacing == Pacing::Live)
        PlaceBurstPacket();
    return GrabResult::Frame;
}

std::optional<CaptureSource::Clock::time_point> FfmpegSource::EarliestFrameTime() const
{
    // Until the probed burst has been placed, its packets may still come
    // stamped from the stream's start.
    if (m_packets && m_pacing == Pacing::Live && m_placingBurst)
        return m_streamStart;
    return std::nullopt;
}

void FfmpegSource::PlaceBurstPacket()
{
    // The packets read while the stream was looked at arrived over a second
    // or so but are delivered at once: each is placed by its timestamp from
    // the time the stream started, until they catch up with their arrival.
    if (!m_placingBurst)
        return;
    const int64_t ts = m_packet->dts != AV_NOPTS_VALUE ? m_packet->dts : m_packet->pts;
    if (ts == AV_NOPTS_VALUE) {
        m_placingBurst = false;
        return;
    }
    if (m_burstOrigin == AV_NOPTS_VALUE)
        m_burstOrigin = ts;
    const int64_t sinceStartUs =
        av_rescale_q(ts - m_burstOrigin, m_format->streams[m_stream]->time_base, AVRational{1, 1000000});
    const Clock::time_point placed = m_streamStart + std::chrono::microseconds(sinceStartUs);
    if (sinceStartUs >= 0 && placed < m_frameTime)
        m_frameTime = placed;
    else
        m_placingBurst = false; // caught up: arrival times from now on
}

CaptureSource::Clock::time_point FfmpegSource::SmoothArrival(Clock::time_point arrival)
{
    // The camera's own pace: the mean gap over the recent arrivals. A mean,
    // because bursts only move frames about, they do not change its rate.
    const Clock::time_point oldest = m_arrivals[m_arrivalCount % m_arrivals.size()];
    const size_t known = std::min(m_arrivalCount, m_arrivals.size());
    m_arrivals[m_arrivalCount++ % m_arrivals.size()] = arrival;
    if (known < m_arrivals.size()) {
        m_lastFrameTime = arrival;
        return arrival;
    }
    const Clock::duration pace = (arrival - oldest) / Clock::rep(known);
    // Frames that waited in the network while this camera's thread had no CPU
    // arrive in a burst; spread at the camera's pace they keep their slots
    // instead of pushing each other out. Never placed much later than they came.
    Clock::time_point time = std::max(arrival, m_lastFrameTime + pace);
    if (time - arrival > kMostCatchUp)
        time = arrival;
    m_lastFrameTime = time;
    return time;
}

bool FfmpegSource::DeliverPackets()
{
    if (!m_format || m_stream < 0)
        return false;
    if (!IsStoredCodec(m_format->streams[m_stream]->codecpar->codec_id))
        return false;
    m_packets = true;
    m_packetFormat = PacketFormatOf(*m_format->streams[m_stream]);
    m_annexB = IsAnnexBStream(m_packetFormat.extradata);
    return true;
}

const AVPacket* FfmpegSource::Packet() const
{
    return m_packets && m_packet->size > 0 ? m_packet : nullptr;
}

const PacketFormat* FfmpegSource::PacketStream() const
{
    return m_packets ? &m_packetFormat : nullptr;
}

void FfmpegSource::StampPacket()
{
    if (m_packet->pts != AV_NOPTS_VALUE || m_packet->dts != AV_NOPTS_VALUE)
        return;
    // A stream without timestamps (raw H.264 over TCP): its frames at its
    // nominal rate, which plays smoothly where arrival times jitter; after a
    // pause of more than a second they go on from the arrival time.
    const AVStream* stream = m_format->streams[m_stream];
    const AVRational timeBase = stream->time_base;
    AVRational rate = stream->r_frame_rate;
    if (!(av_q2d(rate) >= 1.0 && av_q2d(rate) <= 240.0))
        rate = stream->avg_frame_rate;
    if (!(av_q2d(rate) >= 1.0 && av_q2d(rate) <= 240.0))
        rate = AVRational{int(kDefaultFileFps), 1};
    const int64_t frameTicks = std::max<int64_t>(1, av_rescale_q(1, av_inv_q(rate), timeBase));
    if (!m_stampStarted) {
        m_stampOrigin = m_frameTime;
        m_nextStamp = 0;
        m_stampStarted = true;
    }
    const int64_t arrived = av_rescale_q(
        std::chrono::duration_cast<std::chrono::microseconds>(m_frameTime - m_stampOrigin).count(),
        AVRational{1, 1000000}, timeBase);
    if (std::abs(arrived - m_nextStamp) > av_rescale_q(1, AVRational{1, 1}, timeBase))
        m_nextStamp = std::max(arrived, m_nextStamp);
    m_packet->pts = m_packet->dts = m_nextStamp;
    m_packet->duration = frameTicks;
    m_nextStamp += frameTicks;
}

void FfmpegSource::TakePacket()
{
    AVPacket* packet = m_packet;
    // A looped file plays on: its timestamps continue after the last run's.
    if (m_loopShiftPending && packet->dts != AV_NOPTS_VALUE) {
        m_loopOffset = m_lastEnd - packet->dts;
        m_loopShiftPending = false;
    }
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts += m_loopOffset;
    if (packet->dts != AV_NOPTS_VALUE) {
        packet->dts += m_loopOffset;
        const int64_t duration = packet->duration > 0 ? packet->duration : m_lastDuration;
        if (packet->duration > 0)
            m_lastDuration = packet->duration;
        m_lastEnd = packet->dts + duration;
    }

    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    size_t extradataSize = 0;
    if (const uint8_t* extradata = av_packet_get_side_data(packet, AV_PKT_DATA_NEW_EXTRADATA, &extradataSize))
        m_packetFormat.extradata.assign(extradata, extradata + extradataSize);
    // A stream whose parameter sets come only in-band (raw H.264 over TCP)
    // has them in its key frames; they change only with one.
    std::vector<uint8_t> inBand;
    if (key && m_annexB)
        inBand = ParameterSetsOf(m_packetFormat.codecId, packet->data, packet->size);
    if (key && m_packetFormat.extradata.empty())
        m_packetFormat.extradata = inBand;
    if (const AVCodecParserContext* parser = av_stream_get_parser(m_format->streams[m_stream])) {
        if (key && parser->width > 0 && parser->height > 0 &&
            (parser->width != m_packetFormat.width || parser->height != m_packetFormat.height)) {
            m_packetFormat.width = parser->width;
            m_packetFormat.height = parser->height;
            if (!inBand.empty())
                m_packetFormat.extradata = inBand;
        }
    }

    // The pictures are decoded by whoever wants them, never here; but a key
    // frame with new parameter sets is: its pictures may have another size,
    // which only decoding tells.
    const bool newSets = key && !inBand.empty() && inBand != m_lastInBand;
    if (key && !inBand.empty())
        m_lastInBand = inBand;
    if (!newSets || avcodec_send_packet(m_decoder, packet) < 0)
        return;
    // Drained at once, as a decoder that reorders (B-frames) would hold it
    // back for the packets after it.
    avcodec_send_packet(m_decoder, nullptr);
    av_frame_unref(m_frame);
    const int received = avcodec_receive_frame(m_decoder, m_frame);
    avcodec_flush_buffers(m_decoder);
    if (received < 0)
        return;
    m_frameReady = true;
    // The stream's size is what its pictures have; a decoder learns of a new
    // size from the key frame that brings it.
    if (key && (m_frame->width != m_packetFormat.width || m_frame->height != m_packetFormat.height)) {
        m_packetFormat.width = m_frame->width;
        m_packetFormat.height = m_frame->height;
        if (!inBand.empty())
            m_packetFormat.extradata = inBand;
    }
}

const Picture* FfmpegSource::Retrieve()
{
    if (!m_frameReady) {
        if (!m_packetHeld || DecodeHeldPacket() != Decoded::Picture)
            return nullptr;
        m_frameReady = true;
    }
    FillPicture();
    return m_picture.IsValid() ? &m_picture : nullptr;
}

void FfmpegSource::FillPicture()
{
    m_picture = PictureOf(*m_frame);
}
