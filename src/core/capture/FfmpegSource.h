#pragma once

#include "capture/CaptureSource.h"
#include "capture/SourceOpener.h"

#include <array>
#include <memory>
#include <string>
#include <vector>

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVPacket;

// A network stream (RTSP, HTTP MJPEG, TCP, ...) or a video file, read with
// libavformat and decoded with libavcodec. Files play in real time and start
// again at their end, like a camera that never stops.
//
// Only what is used is decoded: for a codec whose every frame stands alone
// (MJPEG) a frame that is not retrieved is never decoded; other codecs decode
// every frame but convert only the retrieved ones.
class FfmpegSource : public CaptureSource
{
  public:
    enum class Pacing
    {
        Live,       // frames as the stream sends them
        LoopedFile, // at the file's own rate, from its start again at its end
    };

    // nullptr when the stream cannot be opened before the request's deadline.
    static std::unique_ptr<FfmpegSource> Open(const std::string& location, Pacing pacing,
                                              const OpenRequest& request);
    ~FfmpegSource() override;

    GrabResult Grab(Clock::time_point deadline) override;
    const Picture* Retrieve() override;
    bool DeliverPackets() override;
    std::optional<Clock::time_point> EarliestFrameTime() const override;
    const AVPacket* Packet() const override;
    const PacketFormat* PacketStream() const override;

  private:
    FfmpegSource(const std::string& location, Pacing pacing);
    bool OpenInput(const OpenRequest& request);
    void CloseInput();
    // Reads until a packet of the video stream; false with result set otherwise.
    bool ReadVideoPacket(Clock::time_point deadline, GrabResult& result);
    // Sends the packet held and takes a picture out of the decoder.
    enum class Decoded
    {
        Picture,
        NeedMore, // the decoder wants more input first
        Failed,
    };
    Decoded DecodeHeldPacket();
    // Packet delivery: the packet read becomes the frame; decoded when asked for.
    void TakePacket();
    // Timestamps for a packet that came without any.
    void StampPacket();
    bool Rewind(const OpenRequest& request);
    void FillPicture();
    // A live frame's time: its arrival, unless it came in a burst.
    Clock::time_point SmoothArrival(Clock::time_point arrival);
    // A stored stream's first packets, read before delivery began: their
    // capture times from the stream's start and their timestamps.
    void PlaceBurstPacket();

    static int InterruptCallback(void* opaque);

    const std::string m_location;
    const Pacing m_pacing;
    AVFormatContext* m_format = nullptr;
    AVCodecContext* m_decoder = nullptr;
    AVPacket* m_packet = nullptr;
    AVFrame* m_frame = nullptr;
    int m_stream = -1;
    bool m_intraOnly = false;  // frames decode on their own: decode lazily
    bool m_packetHeld = false; // m_packet awaits decoding (lazy decoding)
    bool m_frameReady = false; // m_frame holds the grabbed picture
    Picture m_picture;

    // Packet delivery.
    bool m_packets = false;
    std::vector<uint8_t> m_lastInBand; // the parameter sets of the last key frame that had some
    PacketFormat m_packetFormat;
    bool m_annexB = false; // packets with start codes, which may carry parameter sets
    // A looped file's timestamps go on from where its last run ended.
    int64_t m_loopOffset = 0;
    bool m_loopShiftPending = false;
    int64_t m_lastEnd = 0; // end of the last packet delivered, in the stream's time base
    int64_t m_lastDuration = 0;
    bool m_stampStarted = false;
    Clock::time_point m_stampOrigin{};
    int64_t m_nextStamp = 0;
    // Deadline of the libavformat call in progress; the interrupt callback
    // ends it there.
    std::atomic<int64_t> m_ioDeadlineNs{0};
    const std::atomic<bool>* m_cancel = nullptr;

    // When the stream started, and the timestamp of its first packet, while
    // the first packets are placed by timestamp.
    Clock::time_point m_streamStart{};
    bool m_placingBurst = false;
    int64_t m_burstOrigin = 0;

    // Live pacing: the recent arrivals (a ring), and the last frame's time.
    std::array<Clock::time_point, 25> m_arrivals{};
    size_t m_arrivalCount = 0;
    Clock::time_point m_lastFrameTime{};

    // File pacing: frames on a grid of the file's rate from m_playStart.
    Clock::duration m_interval{};
    Clock::time_point m_playStart{};
    int64_t m_slot = 0;
};
