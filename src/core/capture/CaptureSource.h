#pragma once

#include "capture/PacketFormat.h"
#include "capture/Picture.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// One opened camera: a V4L2 device, a network stream, a video file or the
// synthetic camera. Grabbing and decoding are separate steps so that a frame
// the recorder will not use (its 1/25 s slot is taken already) costs no
// decoding and no colour conversion.
//
// Grab and Retrieve run on the camera's own thread; Interrupt may be called
// from any thread. Closing is destruction: the device handle is released when
// the object goes, so a driver that waits for every handle to close (an
// unplugged V4L2 device) can come back.
struct AVPacket;

class CaptureSource
{
  public:
    using Clock = std::chrono::steady_clock;

    enum class GrabResult
    {
        Frame,       // a new frame is waiting for Retrieve
        Timeout,     // nothing arrived before the deadline
        Ended,       // end of stream: a server that closed, a file that cannot loop
        DeviceError, // the device is gone or broken (ENODEV, EIO, ...)
        Interrupted, // Interrupt was called
    };

    virtual ~CaptureSource() = default;

    // Waits for the next frame until deadline. A frame may have waited a little
    // (a driver's few buffers, a network connection's); a caller that fell far
    // behind is given the newest frame, not the whole backlog.
    virtual GrabResult Grab(Clock::time_point deadline) = 0;
    // When the grabbed frame was captured (its arrival for live sources).
    Clock::time_point FrameTime() const { return m_frameTime; }
    // A stream whose first packets were read while it was looked at stamps
    // them from the moment it started: no frame still to come is stamped
    // earlier than this. Nothing when frames are stamped as they come.
    virtual std::optional<Clock::time_point> EarliestFrameTime() const { return std::nullopt; }
    // Decodes the grabbed frame. nullptr when it cannot be decoded (a corrupt
    // frame: the camera goes on). Valid until the next Grab.
    virtual const Picture* Retrieve() = 0;

    // Asks for the camera's own compressed packets, so that they can be
    // stored as they arrive. False when the source has none worth storing (a
    // synthetic or raw camera, a codec other than H.264/H.265); true switches
    // it over: from then on every packet of the video stream is a frame, and
    // its pictures are decoded by whoever wants them (PacketDecoder), off
    // the thread that reads the stream. Retrieve gives a picture only for a
    // key frame that brought new parameter sets, which the source decodes to
    // learn the stream's size.
    virtual bool DeliverPackets() { return false; }
    // The grabbed frame's packet, while packets are delivered; valid until the
    // next Grab. Its timestamps are in PacketStream()'s time base.
    virtual const AVPacket* Packet() const { return nullptr; }
    // The format of the grabbed frame's stream; it changes (size, codec
    // set-up) only at a key frame.
    virtual const PacketFormat* PacketStream() const { return nullptr; }

    // Makes a waiting or later Grab return Interrupted as soon as it can.
    // Overrides wake their own waits and call this too.
    virtual void Interrupt()
    {
        {
            std::lock_guard<std::mutex> lock(m_sleepMutex);
            m_interrupted.store(true);
        }
        m_wake.notify_all();
    }
    bool IsInterrupted() const { return m_interrupted.load(); }

  protected:
    // Sleeps until deadline; false when interrupted first.
    bool SleepUntil(Clock::time_point deadline)
    {
        std::unique_lock<std::mutex> lock(m_sleepMutex);
        return !m_wake.wait_until(lock, deadline, [this] { return m_interrupted.load(); });
    }

    Clock::time_point m_frameTime{};

  private:
    std::atomic<bool> m_interrupted{false};
    std::mutex m_sleepMutex;
    std::condition_variable m_wake;
};
