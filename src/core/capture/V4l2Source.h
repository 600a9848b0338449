#pragma once

#include "capture/CaptureSource.h"
#include "capture/MjpegDecoder.h"
#include "capture/SourceOpener.h"
#include "capture/V4l2Enumerator.h"
#include "capture/V4l2Io.h"
#include "capture/V4l2Mode.h"

#include <linux/videodev2.h>

#include <memory>
#include <vector>

// A V4L2 camera read straight through the driver's memory-mapped buffers.
//
// Uncompressed frames are handed out where the driver wrote them; MJPEG frames
// are decoded only when retrieved. A frame's time is its buffer's timestamp
// when the driver stamps it on the monotonic clock and the stamp is recent,
// else the moment it was dequeued.
class V4l2Source : public CaptureSource
{
  public:
    // Opens the camera that node names. When its node is gone or now holds
    // another device, the capture node with the same card name and bus info
    // is taken (a replugged USB camera often comes back under another
    // number). nullptr when the camera is not there, offers nothing readable,
    // fails to stream, or the request's deadline or cancel comes first.
    static std::unique_ptr<V4l2Source> Open(V4l2Io& io, const V4l2Node& node, const OpenRequest& request);
    // Stops streaming and releases the buffers and the device, also after a
    // device error, so that an unplugged device can come back.
    ~V4l2Source() override;

    GrabResult Grab(Clock::time_point deadline) override;
    const Picture* Retrieve() override;
    void Interrupt() override;

    // Where the camera was found, with its names.
    const V4l2Node& OpenedNode() const { return m_node; }
    // The format, size and frame interval the driver settled on.
    const V4l2Mode& Mode() const { return m_mode; }
    int BufferCount() const { return int(m_buffers.size()); }

  private:
    struct Buffer
    {
        void* address = nullptr;
        size_t lengthBytes = 0;
    };
    enum class Drain
    {
        Frame,   // the newest good frame is held
        Nothing, // only empty or broken buffers came
        Failed,  // the device failed
    };

    explicit V4l2Source(V4l2Io& io);
    bool Start(int fd, const V4l2Node& node, const OpenRequest& request);
    bool Queue(uint32_t index);
    Drain DequeueNewest();
    bool IsUsable(const v4l2_buffer& buffer) const;
    Clock::time_point TimeOf(const v4l2_buffer& buffer, Clock::time_point dequeued) const;

    V4l2Io& m_io;
    int m_fd = -1;
    int m_wakeFd = -1; // an eventfd that Interrupt makes readable
    bool m_streaming = false;
    V4l2Node m_node;
    V4l2Mode m_mode;
    std::vector<Buffer> m_buffers;
    std::unique_ptr<MjpegDecoder> m_decoder;
    // The buffer of the last grabbed frame, kept from the driver until the
    // next Grab so that Retrieve's picture can point into it; -1 when none.
    int m_held = -1;
    size_t m_heldBytes = 0;
    const Picture* m_retrieved = nullptr;
    bool m_isRetrieved = false;
    Picture m_picture;
};
