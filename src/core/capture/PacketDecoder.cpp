/*
 * Decodes compressed packets on a worker thread started by the constructor. Push clones each
 * packet into a queue guarded by m_mutex, trimming the queue when it lags. Run pops packets one at
 * a time and passes them to Decode. Decode reopens the decoder whenever the stream set-up changes,
 * skips pictures that need references it lacks, and passes each picture with its matched Moment to
 * the callback. The destructor sets m_stop under the lock, wakes the thread and joins it, then
 * frees whatever still waits.
 */
#include "capture/PacketDecoder.h"

#include "app/Log.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
}

#include <sys/resource.h>
#include <unistd.h>

#include <cstring>
#include <iterator>

PacketDecoder::PacketDecoder(std::string threadName, PictureFn onPicture)
    : m_threadName(std::move(threadName)), m_onPicture(std::move(onPicture))
{
    m_thread = std::thread(&PacketDecoder::Run, this);
}

PacketDecoder::~PacketDecoder()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // The thread has exited, so the packets it never popped are freed here without the lock.
    for (Waiting& waiting : m_waiting)
        av_packet_free(&waiting.packet);
}

void PacketDecoder::Push(const AVPacket& packet, const PacketFormat& format, Feed feed, const Moment& moment)
{
    // The queue holds its own reference; if cloning fails the packet is simply not queued.
    AVPacket* copy = av_packet_clone(&packet);
    if (!copy)
        return;
    std::deque<Waiting> dropped;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Trimming starts when the queue is full or the newest packet's capture time is more than
        // kMostBehind past the oldest waiting.
        if (!m_waiting.empty() && (m_waiting.size() >= kMostWaiting ||
                                   moment.captureTime - m_waiting.front().moment.captureTime > kMostBehind)) {
            // Behind by a second: what waits would only show the past. The
            // decoder goes on from the newest key frame waiting, or else from
            // the next one to come.
            size_t newestKey = 0;
            for (size_t i = m_waiting.size(); i-- > 0;) {
                if (m_waiting[i].packet->flags & AV_PKT_FLAG_KEY) {
                    newestKey = i;
                    break;
                }
            }
            // With flags K P P K P waiting, newestKey is 3, so three are dropped and K P remain. A
            // key only at index 0, or none at all, drops everything.
            const size_t drop = newestKey > 0 ? newestKey : m_waiting.size();
            // Moved out so the packets are freed after the lock is released.
            dropped.assign(std::make_move_iterator(m_waiting.begin()),
                           std::make_move_iterator(m_waiting.begin() + std::ptrdiff_t(drop)));
            m_waiting.erase(m_waiting.begin(), m_waiting.begin() + std::ptrdiff_t(drop));
            // An empty queue passes the gap on to the next packet pushed.
            if (m_waiting.empty())
                m_gap = true;
            else
                m_waiting.front().afterGap = true;
        }
        // One shared format is reused while SameStream holds, so Decode can compare pointers and
        // reopen only on a real change.
        if (!m_lastFormat || !m_lastFormat->SameStream(format))
            m_lastFormat = std::make_shared<const PacketFormat>(format);
        Waiting waiting;
        waiting.packet = copy;
        waiting.format = m_lastFormat;
        waiting.feed = feed;
        waiting.moment = moment;
        waiting.afterGap = m_gap;
        m_gap = false;
        m_waiting.push_back(std::move(waiting));
    }
    m_wake.notify_one();
    m_dropped += dropped.size();
    for (Waiting& waiting : dropped)
        av_packet_free(&waiting.packet);
}

void PacketDecoder::Run()
{
    SetThreadName(m_threadName);
    // Pictures can wait, the stream being stored cannot: on a machine short
    // of CPU the threads that read and store streams come first.
    setpriority(PRIO_PROCESS, pid_t(gettid()), 5);
    m_frame = av_frame_alloc();
    for (;;) {
        Waiting waiting;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Stop is checked first, so packets still queued are left for the destructor to free.
            m_wake.wait(lock, [this] { return m_stop || !m_waiting.empty(); });
            if (m_stop)
                break;
            waiting = std::move(m_waiting.front());
            m_waiting.pop_front();
        }
        if (m_frame)
            Decode(waiting);
        av_packet_free(&waiting.packet);
    }
    CloseDecoder();
    av_frame_free(&m_frame);
}

bool PacketDecoder::OpenDecoder(const PacketFormat& format)
{
    // Closing resets m_synced, so a fresh decoder waits for a key frame.
    CloseDecoder();
    const AVCodec* codec = avcodec_find_decoder(AVCodecID(format.codecId));
    if (!codec)
        return false;
    m_decoder = avcodec_alloc_context3(codec);
    if (!m_decoder)
        return false;
    m_decoder->width = format.width;
    m_decoder->height = format.height;
    m_decoder->pkt_timebase = format.timeBase;
    // Cameras are decoded side by side already.
    m_decoder->thread_count = 1;
    if (!format.extradata.empty()) {
        // libavcodec reads extradata with padding, which av_mallocz leaves zeroed past the copied
        // bytes.
        m_decoder->extradata =
            static_cast<uint8_t*>(av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (!m_decoder->extradata) {
            CloseDecoder();
            return false;
        }
        std::memcpy(m_decoder->extradata, format.extradata.data(), format.extradata.size());
        m_decoder->extradata_size = int(format.extradata.size());
    }
    if (avcodec_open2(m_decoder, codec, nullptr) < 0) {
        CloseDecoder();
        return false;
    }
    return true;
}

void PacketDecoder::CloseDecoder()
{
    avcodec_free_context(&m_decoder);
    m_decoderFormat.reset();
    m_synced = false;
}

void PacketDecoder::Decode(const Waiting& waiting)
{
    // A gap breaks the reference chain. m_behind counts the skipped pictures as dropped until the
    // next key frame.
    if (waiting.afterGap) {
        m_synced = false;
        m_behind = true;
    }
    // A new stream set-up (it comes with a key frame) gets a decoder of its own.
    if (waiting.format != m_decoderFormat) {
        // A new pointer to an equal set-up keeps the decoder and only adopts the pointer. If
        // opening fails, CloseDecoder has cleared m_decoderFormat, so the next packet tries again.
        if (!m_decoderFormat || !m_decoderFormat->SameStream(*waiting.format)) {
            if (!OpenDecoder(*waiting.format))
                return;
        }
        m_decoderFormat = waiting.format;
    }
    if (!m_decoder)
        return;
    const AVPacket* packet = waiting.packet;
    const bool key = packet->flags & AV_PKT_FLAG_KEY;
    const bool continuous = waiting.feed == Feed::Continuous;
    // A picture that refers to others decodes only after all of them did.
    if (!key && !(continuous && m_synced)) {
        if (continuous && m_behind)
            ++m_dropped;
        return;
    }
    if (avcodec_send_packet(m_decoder, packet) < 0) {
        m_synced = false;
        return;
    }
    // Only a continuous feed counts as synced after a key frame.
    if (key) {
        m_synced = continuous;
        m_behind = false;
    }
    // Remembered before receiving, since the frame that comes out may belong to an earlier packet.
    RememberMoment(packet->pts, waiting.moment);
    av_frame_unref(m_frame);
    int received = avcodec_receive_frame(m_decoder, m_frame);
    // Reached only for key frames of non-continuous feeds, where no later packets follow to push
    // the picture out.
    if (received == AVERROR(EAGAIN) && key && !m_synced) {
        // A decoder that reorders holds a picture back for the packets after
        // it; a key frame on its own is drained out at once.
        avcodec_send_packet(m_decoder, nullptr);
        received = avcodec_receive_frame(m_decoder, m_frame);
        avcodec_flush_buffers(m_decoder);
    }
    if (received < 0)
        return;
    ++m_decoded;
    // The picture takes the moment of the packet whose pts it carries, not necessarily the packet
    // just sent.
    m_onPicture(PictureOf(*m_frame), MomentOf(m_frame->pts, waiting.moment));
}

void PacketDecoder::RememberMoment(int64_t pts, const Moment& moment)
{
    // A ring: each call overwrites the oldest slot.
    m_recent[m_recentNext] = Stamped{pts, moment};
    m_recentNext = (m_recentNext + 1) % (sizeof(m_recent) / sizeof(m_recent[0]));
}

PacketDecoder::Moment PacketDecoder::MomentOf(int64_t pts, const Moment& fallback) const
{
    if (pts == AV_NOPTS_VALUE)
        return fallback;
    // A pts not found in the ring, for example one older than its span, falls back to the moment
    // passed in.
    for (const Stamped& stamped : m_recent)
        if (stamped.pts == pts && stamped.moment.wallMs != 0)
            return stamped.moment;
    return fallback;
}
