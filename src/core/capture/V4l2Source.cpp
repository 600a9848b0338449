#include "capture/V4l2Source.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace {

using Clock = CaptureSource::Clock;

// Enough for the newest frame to be taken while one is held for Retrieve and
// the driver fills the others; the driver may grant another number.
constexpr uint32_t kWantedBuffers = 4;
// A buffer stamp further back than this is not believed: a driver whose clock
// wrapped or that stamps with another clock.
constexpr std::chrono::seconds kMaxStampAge{5};

bool IsSameCamera(const V4l2Node& found, const V4l2Node& wanted)
{
    return found.name == wanted.name && (wanted.busInfo.empty() || found.busInfo == wanted.busInfo);
}

// poll(2) time-out until deadline, rounded up so that a wake-up is never early.
int RemainingMs(Clock::time_point deadline)
{
    if (deadline == Clock::time_point::max())
        return -1;
    const Clock::duration left = deadline - Clock::now();
    if (left <= Clock::duration::zero())
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return ms > INT_MAX ? INT_MAX : int(ms);
}

v4l2_buffer MmapBuffer(uint32_t index = 0)
{
    v4l2_buffer buffer;
    std::memset(&buffer, 0, sizeof buffer);
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    return buffer;
}

} // namespace

V4l2Source::V4l2Source(V4l2Io& io) : m_io(io), m_wakeFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

V4l2Source::~V4l2Source()
{
    if (m_streaming) {
        int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        m_io.Ioctl(m_fd, VIDIOC_STREAMOFF, &type);
    }
    for (const Buffer& buffer : m_buffers)
        m_io.Unmap(buffer.address, buffer.lengthBytes);
    if (m_fd >= 0)
        m_io.Close(m_fd);
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::unique_ptr<V4l2Source> V4l2Source::Open(V4l2Io& io, const V4l2Node& node, const OpenRequest& request)
{
    if (request.Abandoned())
        return nullptr;
    std::unique_ptr<V4l2Source> source(new V4l2Source(io));
    if (source->m_wakeFd < 0)
        return nullptr;

    // The node the camera was at, then wherever a capture node with the same
    // names is now.
    std::vector<std::string> paths{node.path};
    bool searched = false;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (request.Abandoned())
            return nullptr;
        const int fd = io.Open(paths[i]);
        V4l2Node found;
        if (fd >= 0 && QueryV4l2CaptureNode(io, fd, paths[i], found) && IsSameCamera(found, node)) {
            if (!source->Start(fd, found, request))
                return nullptr;
            return source;
        }
        if (fd >= 0)
            io.Close(fd);
        if (!searched) {
            searched = true;
            for (const V4l2Node& other : EnumerateV4l2Nodes(io)) {
                if (other.path != node.path && IsSameCamera(other, node))
                    paths.push_back(other.path);
            }
        }
    }
    return nullptr;
}

bool V4l2Source::Start(int fd, const V4l2Node& node, const OpenRequest& request)
{
    m_fd = fd; // released by the destructor from here on
    m_node = node;
    const V4l2Wish wish{request.width, request.height, request.framesPerSecond};
    if (!NegotiateV4l2Mode(m_io, fd, wish, m_mode) || request.Abandoned())
        return false;
    if (m_mode.IsJpeg()) {
        m_decoder = std::make_unique<MjpegDecoder>();
        if (!m_decoder->IsReady())
            return false;
    }

    v4l2_requestbuffers buffers;
    std::memset(&buffers, 0, sizeof buffers);
    buffers.count = kWantedBuffers;
    buffers.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffers.memory = V4L2_MEMORY_MMAP;
    if (m_io.Ioctl(fd, VIDIOC_REQBUFS, &buffers) != 0 || buffers.count == 0)
        return false;
    for (uint32_t index = 0; index < buffers.count; ++index) {
        v4l2_buffer buffer = MmapBuffer(index);
        if (m_io.Ioctl(fd, VIDIOC_QUERYBUF, &buffer) != 0)
            return false;
        void* address = m_io.Map(fd, buffer.length, buffer.m.offset);
        if (!address)
            return false;
        m_buffers.push_back({address, buffer.length});
    }
    for (uint32_t index = 0; index < buffers.count; ++index) {
        if (!Queue(index))
            return false;
    }
    int type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (m_io.Ioctl(fd, VIDIOC_STREAMON, &type) != 0)
        return false;
    m_streaming = true;
    return !request.Abandoned();
}

bool V4l2Source::Queue(uint32_t index)
{
    v4l2_buffer buffer = MmapBuffer(index);
    return m_io.Ioctl(m_fd, VIDIOC_QBUF, &buffer) == 0;
}

CaptureSource::GrabResult V4l2Source::Grab(Clock::time_point deadline)
{
    m_isRetrieved = false;
    m_retrieved = nullptr;
    if (IsInterrupted())
        return GrabResult::Interrupted;
    if (m_held >= 0) {
        const int held = m_held;
        m_held = -1;
        if (!Queue(uint32_t(held)))
            return GrabResult::DeviceError;
    }
    for (;;) {
        pollfd fds[2] = {{m_fd, POLLIN, 0}, {m_wakeFd, POLLIN, 0}};
        const int ready = m_io.Poll(fds, 2, RemainingMs(deadline));
        if (IsInterrupted())
            return GrabResult::Interrupted;
        if (ready < 0 && errno != EINTR)
            return GrabResult::DeviceError;
        // An unplugged device answers POLLERR | POLLHUP; a queue the driver
        // gave up on (a fatal streaming error) POLLERR.
        if (ready > 0 && (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)))
            return GrabResult::DeviceError;
        if (ready > 0 && (fds[0].revents & POLLIN)) {
            switch (DequeueNewest()) {
            case Drain::Frame:
                return GrabResult::Frame;
            case Drain::Failed:
                return GrabResult::DeviceError;
            case Drain::Nothing:
                break;
            }
        }
        if (Clock::now() >= deadline)
            return GrabResult::Timeout;
    }
}

V4l2Source::Drain V4l2Source::DequeueNewest()
{
    // Every filled buffer is taken; all but the newest go straight back, so
    // the frame handed out never waited behind another.
    int newest = -1;
    v4l2_buffer newestBuffer = MmapBuffer();
    Clock::time_point dequeued;
    for (size_t taken = 0; taken < m_buffers.size(); ++taken) {
        v4l2_buffer buffer = MmapBuffer();
        if (m_io.Ioctl(m_fd, VIDIOC_DQBUF, &buffer) != 0) {
            if (errno == EAGAIN)
                break;
            return Drain::Failed; // ENODEV, EIO, EPIPE, ...
        }
        if (buffer.index >= m_buffers.size())
            return Drain::Failed;
        if (!IsUsable(buffer)) {
            if (!Queue(buffer.index))
                return Drain::Failed;
            continue;
        }
        if (newest >= 0 && !Queue(uint32_t(newest)))
            return Drain::Failed;
        newest = int(buffer.index);
        newestBuffer = buffer;
        dequeued = Clock::now();
    }
    if (newest < 0)
        return Drain::Nothing;
    m_held = newest;
    m_heldBytes = std::min<size_t>(newestBuffer.bytesused, m_buffers[newest].lengthBytes);
    m_frameTime = TimeOf(newestBuffer, dequeued);
    return Drain::Frame;
}

bool V4l2Source::IsUsable(const v4l2_buffer& buffer) const
{
    // A frame the driver marks broken, or one shorter than a whole picture
    // (a USB transfer cut short), would show garbage.
    if (buffer.flags & V4L2_BUF_FLAG_ERROR)
        return false;
    const size_t bytes = std::min<size_t>(buffer.bytesused, m_buffers[buffer.index].lengthBytes);
    if (bytes == 0)
        return false;
    Picture probe;
    return m_mode.IsJpeg() ||
           PointAtV4l2Frame(m_mode, static_cast<const uint8_t*>(m_buffers[buffer.index].address), bytes,
                            probe);
}

Clock::time_point V4l2Source::TimeOf(const v4l2_buffer& buffer, Clock::time_point dequeued) const
{
    // The steady clock is CLOCK_MONOTONIC, the clock such stamps are taken on.
    if ((buffer.flags & V4L2_BUF_FLAG_TIMESTAMP_MASK) != V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC)
        return dequeued;
    const Clock::time_point stamp{std::chrono::seconds(buffer.timestamp.tv_sec) +
                                  std::chrono::microseconds(buffer.timestamp.tv_usec)};
    if (stamp > dequeued || dequeued - stamp > kMaxStampAge)
        return dequeued;
    return stamp;
}

const Picture* V4l2Source::Retrieve()
{
    if (m_held < 0)
        return nullptr;
    if (!m_isRetrieved) {
        m_isRetrieved = true;
        const auto* data = static_cast<const uint8_t*>(m_buffers[m_held].address);
        if (m_decoder)
            m_retrieved = m_decoder->Decode(data, m_heldBytes);
        else
            m_retrieved = PointAtV4l2Frame(m_mode, data, m_heldBytes, m_picture) ? &m_picture : nullptr;
    }
    return m_retrieved;
}

void V4l2Source::Interrupt()
{
    CaptureSource::Interrupt();
    const uint64_t one = 1;
    if (m_wakeFd >= 0 && ::write(m_wakeFd, &one, sizeof one) < 0) {
        // Already signalled often enough to overflow: it stays readable.
    }
}
