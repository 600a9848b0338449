#pragma once

#include "capture/PacketFormat.h"
#include "capture/Picture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// Decodes the pictures of a stored stream on a thread of its own.
//
// Storing a packet costs microseconds, decoding one of a large picture
// milliseconds. On the thread that reads the stream, a decoder that cannot
// keep up (many cameras, a busy machine) leaves the stream unread until the
// camera or the network drops what waited, and the recording has holes. Here
// a slow decoder only ever costs pictures: when more packets wait than it
// can take, the waiting ones are dropped and it starts again at the next key
// frame, so what it decodes is always recent and the reading thread never
// waits.
class PacketDecoder
{
  public:
    using TimePoint = std::chrono::steady_clock::time_point;

    // When a packet was captured: its arrival, and the wall clock's time of it.
    struct Moment
    {
        TimePoint captureTime{};
        int64_t wallMs = 0;
    };
    // Called on the decoder's thread with every picture decoded and the moment
    // of the packet it came from; the picture is valid during the call.
    using PictureFn = std::function<void(const Picture& picture, const Moment& moment)>;

    // What a packet is given for.
    enum class Feed
    {
        Continuous, // one of a run of every packet: all the run's pictures are decoded
        Alone,      // a key frame given on its own (a check, a snapshot): decoded by itself
    };

    // How far decoding may fall behind the packets given: the span of
    // capture time that waits. A burst that came at once (what the stream
    // was probed with when it opened) is no lag, however many packets it has.
    static constexpr std::chrono::milliseconds kMostBehind{1000};
    // And how many may wait whatever their times.
    static constexpr size_t kMostWaiting = 100;

    // threadName: as the log names the thread (15 bytes at most are kept).
    PacketDecoder(std::string threadName, PictureFn onPicture);
    ~PacketDecoder(); // discards what waits, joins
    PacketDecoder(const PacketDecoder&) = delete;
    PacketDecoder& operator=(const PacketDecoder&) = delete;

    // Never waits for decoding. The packet is referenced, not copied, when its
    // data is reference-counted. A non-key packet is of use only in a run of
    // Continuous packets that began with a key frame.
    void Push(const AVPacket& packet, const PacketFormat& format, Feed feed, const Moment& moment);

    // Pictures decoded, and packets never decoded because decoding fell behind:
    // dropped while waiting, or passed over until the next key frame.
    uint64_t PicturesDecoded() const { return m_decoded.load(); }
    uint64_t PacketsDropped() const { return m_dropped.load(); }

  private:
    struct Waiting
    {
        AVPacket* packet = nullptr;
        std::shared_ptr<const PacketFormat> format;
        Feed feed = Feed::Continuous;
        Moment moment;
        bool afterGap = false; // packets before this one were dropped
    };

    void Run();
    void Decode(const Waiting& waiting);
    bool OpenDecoder(const PacketFormat& format);
    void CloseDecoder();
    void RememberMoment(int64_t pts, const Moment& moment);
    Moment MomentOf(int64_t pts, const Moment& fallback) const;

    const std::string m_threadName;
    const PictureFn m_onPicture;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    std::deque<Waiting> m_waiting;
    bool m_stop = false;
    bool m_gap = false;                               // the next packet queued follows dropped ones
    std::shared_ptr<const PacketFormat> m_lastFormat; // the newest one queued

    // The decoder's thread only.
    AVCodecContext* m_decoder = nullptr;
    AVFrame* m_frame = nullptr;
    std::shared_ptr<const PacketFormat> m_decoderFormat;
    bool m_synced = false; // the decoder has had every packet since a key frame
    bool m_behind = false; // packets were dropped since the last key frame decoded
    // Moments of the recent packets by timestamp: a decoder that reorders
    // gives a picture some packets after its own.
    struct Stamped
    {
        int64_t pts = 0;
        Moment moment;
    };
    Stamped m_recent[16];
    size_t m_recentNext = 0;

    std::atomic<uint64_t> m_decoded{0};
    std::atomic<uint64_t> m_dropped{0};
    std::thread m_thread;
};
