/*
 * Stands in for the V4L2 system calls: open, ioctl, mmap, munmap and poll are answered from a
 * table of canned devices instead of /dev. The constructor registers the nodes through AddDevice
 * and installs the object with SetV4l2Io. Open makes a Handle that holds the index of its Device.
 * Ioctl runs the hook, then sends the request to Answer for queries and formats, which hands
 * buffer requests on to Streaming. A test's DeliverFrames fills queued buffers through Fill and
 * moves their indexes to the done queue, where Poll sees them and DQBUF takes them. m_mutex guards
 * the devices, handles and mappings; devices are only marked absent, never erased, so a handle's
 * index stays valid.
 */
#include "FakeV4l2Io.h"

#include <cstdlib>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>

namespace {

using Clock = std::chrono::steady_clock;

// Where QUERYBUF says buffer i is to be mapped.
constexpr int64_t kOffsetPerBuffer = 0x10000;
// Chroma byte values and the padding byte that Fill writes into uncompressed frames; kPadding
// fills each line's bytes past pixelBytes.
constexpr uint8_t kCb = 0x40;
constexpr uint8_t kCr = 0xC0;
constexpr uint8_t kPadding = 0xEE;

// Reports failure the way a system call does: errno carries the reason and the result is -1.
int Fail(int error)
{
    errno = error;
    return -1;
}

// One plane of an uncompressed frame as the driver lays it out: lines of
// lineBytes of which the first pixelBytes repeat unit, the rest padding.
struct FakePlane
{
    // Bytes per line, padding included; pixelBytes of them hold data.
    size_t lineBytes;
    size_t rows;
    size_t pixelBytes;
    // Repeated cyclically across a line's pixel bytes, so a 4-byte YUYV unit covers two pixels.
    std::vector<uint8_t> unit;
};

// Gives the layout of each plane, in memory order, for uncompressed formats, and an empty list for
// compressed or unlisted ones. For example, YUV420 at 640x480 with no padding yields a 640x480
// luma plane and two 320-byte by 240-row chroma planes, 460800 bytes in all. Format answers pass
// luma 0 because they need only the sizes; Fill passes the frame number.
std::vector<FakePlane> PlanesOf(uint32_t fourcc, int width, int height, int padding, uint8_t luma)
{
    const size_t w = size_t(width);
    const size_t h = size_t(height);
    const size_t line = w + size_t(padding);
    // Rounds up so an odd dimension keeps its last chroma sample: 5 becomes 3.
    const size_t halfW = (w + 1) / 2;
    const size_t halfH = (h + 1) / 2;
    switch (fourcc) {
    case V4L2_PIX_FMT_YUYV:
        // Packed 4:2:2: one plane, two bytes per pixel, with luma and chroma interleaved in the
        // unit.
        return {{2 * w + padding, h, 2 * w, {luma, kCb, luma, kCr}}};
    case V4L2_PIX_FMT_UYVY:
        return {{2 * w + padding, h, 2 * w, {kCb, luma, kCr, luma}}};
    case V4L2_PIX_FMT_YVYU:
        return {{2 * w + padding, h, 2 * w, {luma, kCr, luma, kCb}}};
    case V4L2_PIX_FMT_RGB24:
    case V4L2_PIX_FMT_BGR24:
        // A one-byte unit puts the same value into every byte of each pixel.
        return {{3 * w + padding, h, 3 * w, {luma}}};
    case V4L2_PIX_FMT_GREY:
        return {{line, h, w, {luma}}};
    case V4L2_PIX_FMT_YUV420:
        return {{line, h, w, {luma}}, {line / 2, halfH, halfW, {kCb}}, {line / 2, halfH, halfW, {kCr}}};
    case V4L2_PIX_FMT_YVU420:
        return {{line, h, w, {luma}}, {line / 2, halfH, halfW, {kCr}}, {line / 2, halfH, halfW, {kCb}}};
    case V4L2_PIX_FMT_NV12:
        // Semi-planar: one interleaved chroma plane of half the rows, at the full line width.
        return {{line, h, w, {luma}}, {line, halfH, 2 * halfW, {kCb, kCr}}};
    case V4L2_PIX_FMT_NV21:
        return {{line, h, w, {luma}}, {line, halfH, 2 * halfW, {kCr, kCb}}};
    case V4L2_PIX_FMT_YUV422P:
        // Chroma at half width but full height.
        return {{line, h, w, {luma}}, {line / 2, h, halfW, {kCb}}, {line / 2, h, halfW, {kCr}}};
    default:
        return {};
    }
}

bool IsJpeg(uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG;
}

// Worked example: a = 1/30, b = 1/15 gives left 15 and right 30, so 15 * 1000000 / (30 * 15 + 1) =
// 33259. The +1 keeps a zero denominator from dividing by zero.
uint64_t FpsDistance(const v4l2_fract& a, const v4l2_fract& b)
{
    // |a - b| scaled by the common denominator; enough to find the nearest.
    const int64_t left = int64_t(a.numerator) * b.denominator;
    const int64_t right = int64_t(b.numerator) * a.denominator;
    return uint64_t(std::llabs(left - right)) * 1000000 / (uint64_t(a.denominator) * b.denominator + 1);
}

} // namespace

// Runs AddDevice without the lock because the object is not yet installed, so no other thread can
// reach it.
FakeV4l2Io::FakeV4l2Io(std::vector<FakeV4l2Node> nodes)
{
    for (FakeV4l2Node& node : nodes)
        AddDevice(std::move(node));
    SetV4l2Io(this);
    // The suite hides the machine's cameras with TORVANE_NO_V4L2; with the fake
    // in place there are none to hide, and its canned nodes must be listed.
    unsetenv("TORVANE_NO_V4L2");
}

// Uninstalls the fake for the rest of the process.
FakeV4l2Io::~FakeV4l2Io()
{
    SetV4l2Io(nullptr);
}

// Capabilities include metadata capture for the whole device, but device_caps leaves it out, so
// this node alone is plain video capture. Each format is built from its fourcc alone and takes the
// default sizes and intervals. Without busInfo, "/dev/video0" gets "usb-fake-/dev/video0".
FakeV4l2Node FakeV4l2Io::CaptureNode(const std::string& path, const std::string& card,
                                     const std::string& busInfo)
{
    FakeV4l2Node node;
    node.path = path;
    node.card = card;
    node.busInfo = busInfo.empty() ? "usb-fake-" + path : busInfo;
    node.capabilities = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_META_CAPTURE | V4L2_CAP_STREAMING |
                        V4L2_CAP_EXT_PIX_FORMAT | V4L2_CAP_DEVICE_CAPS;
    node.deviceCaps = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING | V4L2_CAP_EXT_PIX_FORMAT;
    node.formats = {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG};
    return node;
}

// The caller holds m_mutex, or is the constructor. The device starts in its first format, at the
// first discrete size or the range's minimum, and at the slowest interval. With intervals {1,30}
// and {1,15}, 1/30 is taken first while the interval is still 0/0; then 1 * 30 > 1 * 15, so 1/15
// wins. A node without formats starts at format 0 and size 0x0.
void FakeV4l2Io::AddDevice(FakeV4l2Node node)
{
    Device device;
    device.node = std::move(node);
    if (!device.node.formats.empty()) {
        const FakeV4l2Format& first = device.node.formats.front();
        device.pixelFormat = first.pixelFormat;
        if (first.sizeType == V4L2_FRMSIZE_TYPE_DISCRETE && !first.sizes.empty()) {
            device.width = first.sizes.front().first;
            device.height = first.sizes.front().second;
        } else {
            device.width = int(first.range.min_width);
            device.height = int(first.range.min_height);
        }
        for (const v4l2_fract& interval : first.intervals) {
            if (device.interval.numerator == 0 ||
                uint64_t(interval.numerator) * device.interval.denominator >
                    uint64_t(device.interval.numerator) * interval.denominator)
                device.interval = interval;
        }
    }
    // Growth may move every Device, so a pointer from PresentDevice must not outlive the lock;
    // handles keep indexes for this reason.
    m_devices.push_back(std::move(device));
}

// Old devices stay in m_devices, marked absent: their open descriptors keep answering ENODEV, and
// Replug can still find them.
void FakeV4l2Io::SetNodes(std::vector<FakeV4l2Node> nodes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Device& device : m_devices)
        device.present = false;
    for (FakeV4l2Node& node : nodes)
        AddDevice(std::move(node));
}

void FakeV4l2Io::AddNode(FakeV4l2Node node)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    AddDevice(std::move(node));
}

// Returns the first present device at path, or null; the caller holds m_mutex.
FakeV4l2Io::Device* FakeV4l2Io::PresentDevice(const std::string& path)
{
    for (Device& device : m_devices) {
        if (device.present && device.node.path == path)
            return &device;
    }
    return nullptr;
}

void FakeV4l2Io::Unplug(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Device* device = PresentDevice(path))
        device->present = false;
}

// A zero error turns the failure off again, since DQBUF checks for a nonzero value.
void FakeV4l2Io::FailDequeue(const std::string& path, int error)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Device* device = PresentDevice(path))
        device->dequeueError = error;
}

void FakeV4l2Io::BreakQueue(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Device* device = PresentDevice(path))
        device->queueBroken = true;
}

void FakeV4l2Io::SetJpegFrame(const std::string& path, std::vector<uint8_t> bytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Device* device = PresentDevice(path))
        device->node.jpegFrame = std::move(bytes);
}

// Searches from the back, so the device unplugged most recently from oldPath returns. The copy
// keeps its node settings, but AddDevice gives it a new entry, restarts it in its first format and
// resets its frame counter. Descriptors of the old entry stay dead. Nothing happens when no absent
// device has oldPath.
void FakeV4l2Io::Replug(const std::string& oldPath, const std::string& newPath)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = m_devices.size(); i-- > 0;) {
        if (!m_devices[i].present && m_devices[i].node.path == oldPath) {
            FakeV4l2Node node = m_devices[i].node;
            node.path = newPath;
            AddDevice(std::move(node));
            return;
        }
    }
}

void FakeV4l2Io::SetIoctlHook(std::function<void(unsigned long)> hook)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_hook = std::move(hook);
}

// Closed handles stay in m_handles, so only those still marked open are counted.
size_t FakeV4l2Io::OpenDescriptors() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return size_t(std::count_if(m_handles.begin(), m_handles.end(),
                                [](const auto& entry) { return entry.second.open; }));
}

size_t FakeV4l2Io::Mappings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_mappings.size();
}

// Any byte inside a recorded mapping counts, not only its start.
bool FakeV4l2Io::IsMapped(const void* address) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto* byte = static_cast<const uint8_t*>(address);
    return std::any_of(m_mappings.begin(), m_mappings.end(), [byte](const Mapping& mapping) {
        return byte >= mapping.address && byte < mapping.address + mapping.lengthBytes;
    });
}

std::vector<std::string> FakeV4l2Io::ListNodes()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::vector<std::string> paths;
    for (const Device& device : m_devices) {
        if (device.present)
            paths.push_back(device.node.path);
    }
    return paths;
}

// Descriptors count up from m_nextFd and are never reused. An absent device at path gives ENOENT,
// and a present one with openFails gives EACCES.
int FakeV4l2Io::Open(const std::string& path)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_devices.size(); ++i) {
        if (!m_devices[i].present || m_devices[i].node.path != path)
            continue;
        if (m_devices[i].node.openFails)
            return Fail(EACCES);
        const int fd = m_nextFd++;
        // operator[] creates the Handle, whose defaults mark it open and not streaming.
        m_handles[fd].device = i;
        return fd;
    }
    return Fail(ENOENT);
}

// The handle and its buffers stay in the map so that memory mapped through it remains valid; an
// unknown or already closed fd is ignored.
void FakeV4l2Io::Close(int fd)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (Handle* handle = HandleOf(fd)) {
        handle->open = false;
        handle->streaming = false;
        handle->queued.clear();
        handle->done.clear();
    }
}

// Null for a descriptor never opened or already closed.
FakeV4l2Io::Handle* FakeV4l2Io::HandleOf(int fd)
{
    const auto found = m_handles.find(fd);
    return found != m_handles.end() && found->second.open ? &found->second : nullptr;
}

const FakeV4l2Format* FakeV4l2Io::FormatOf(const Device& device, uint32_t fourcc) const
{
    for (const FakeV4l2Format& format : device.node.formats) {
        if (format.pixelFormat == fourcc)
            return &format;
    }
    return nullptr;
}

// The hook is copied under the lock and called outside it, so a hook may call back into the fake,
// for example to Unplug, without deadlocking. The request is then answered under the lock. A bad
// descriptor is reported before an absent device.
int FakeV4l2Io::Ioctl(int fd, unsigned long request, void* arg)
{
    std::function<void(unsigned long)> hook;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        hook = m_hook;
    }
    if (hook)
        hook(request);
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle* handle = HandleOf(fd);
    if (!handle)
        return Fail(EBADF);
    Device& device = m_devices[handle->device];
    if (!device.present)
        return Fail(ENODEV);
    return Answer(*handle, device, request, arg);
}

int FakeV4l2Io::Answer(Handle& handle, Device& device, unsigned long request, void* arg)
{
    const FakeV4l2Node& node = device.node;
    switch (request) {
    case VIDIOC_QUERYCAP: {
        if (node.queryFails)
            return Fail(EIO);
        auto* cap = static_cast<v4l2_capability*>(arg);
        // Zeroes the struct first, so driver and any name shorter than its field end in NUL.
        std::memset(cap, 0, sizeof *cap);
        std::strncpy(reinterpret_cast<char*>(cap->driver), "fake", sizeof cap->driver);
        // Like the kernel: the names fill their fields, NUL only when shorter.
        std::memcpy(cap->card, node.card.data(), std::min(node.card.size(), sizeof cap->card));
        std::memcpy(cap->bus_info, node.busInfo.data(), std::min(node.busInfo.size(), sizeof cap->bus_info));
        cap->capabilities = node.capabilities;
        cap->device_caps = node.deviceCaps;
        return 0;
    }
    // Only capture is offered; index runs 0 up to the format count, and JPEG formats carry the
    // compressed flag.
    case VIDIOC_ENUM_FMT: {
        auto* desc = static_cast<v4l2_fmtdesc*>(arg);
        if (desc->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || desc->index >= node.formats.size())
            return Fail(EINVAL);
        desc->pixelformat = node.formats[desc->index].pixelFormat;
        desc->flags = IsJpeg(desc->pixelformat) ? V4L2_FMT_FLAG_COMPRESSED : 0;
        return 0;
    }
    case VIDIOC_ENUM_FRAMESIZES: {
        auto* size = static_cast<v4l2_frmsizeenum*>(arg);
        const FakeV4l2Format* format = FormatOf(device, size->pixel_format);
        if (!format)
            return Fail(EINVAL);
        // ENOTTY rather than EINVAL lets a caller tell a driver that does not list sizes from the
        // end of a list.
        if (!format->sizesListed)
            return Fail(ENOTTY);
        // A stepwise or continuous format answers a single entry, index 0, holding its range.
        if (format->sizeType != V4L2_FRMSIZE_TYPE_DISCRETE) {
            if (size->index != 0)
                return Fail(EINVAL);
            size->type = format->sizeType;
            size->stepwise = format->range;
            return 0;
        }
        if (size->index >= format->sizes.size())
            return Fail(EINVAL);
        size->type = V4L2_FRMSIZE_TYPE_DISCRETE;
        size->discrete.width = uint32_t(format->sizes[size->index].first);
        size->discrete.height = uint32_t(format->sizes[size->index].second);
        return 0;
    }
    // Every answer is discrete and comes from the same list whatever size is asked for.
    case VIDIOC_ENUM_FRAMEINTERVALS: {
        auto* interval = static_cast<v4l2_frmivalenum*>(arg);
        const FakeV4l2Format* format = FormatOf(device, interval->pixel_format);
        if (!format || interval->index >= format->intervals.size())
            return Fail(EINVAL);
        interval->type = V4L2_FRMIVAL_TYPE_DISCRETE;
        interval->discrete = format->intervals[interval->index];
        return 0;
    }
    case VIDIOC_S_FMT:
    case VIDIOC_TRY_FMT:
    case VIDIOC_G_FMT: {
        auto* format = static_cast<v4l2_format*>(arg);
        if (format->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return Fail(EINVAL);
        uint32_t fourcc = device.pixelFormat;
        int width = device.width;
        int height = device.height;
        // G_FMT reports the device's current setting; TRY_FMT and S_FMT first adjust the request
        // to what the device offers.
        if (request != VIDIOC_G_FMT) {
            // Like drivers: an unknown format becomes the first, a size the
            // nearest offered.
            const FakeV4l2Format* chosen = FormatOf(device, format->fmt.pix.pixelformat);
            // Fails only when the device has no formats at all.
            if (!chosen && node.formats.empty())
                return Fail(EINVAL);
            chosen = chosen ? chosen : &node.formats.front();
            fourcc = chosen->pixelFormat;
            const int wantedWidth = int(format->fmt.pix.width);
            const int wantedHeight = int(format->fmt.pix.height);
            if (chosen->sizeType == V4L2_FRMSIZE_TYPE_DISCRETE) {
                // Nearest by summed distance: offered 640x480, 320x240 and 160x120 against a
                // wanted 300x200 give 520, 60 and 220, so 320x240 is chosen. The strict < keeps
                // the earlier size on a tie.
                int best = INT32_MAX;
                for (const auto& [offeredWidth, offeredHeight] : chosen->sizes) {
                    const int distance =
                        std::abs(offeredWidth - wantedWidth) + std::abs(offeredHeight - wantedHeight);
                    if (distance < best) {
                        best = distance;
                        width = offeredWidth;
                        height = offeredHeight;
                    }
                }
            } else {
                const v4l2_frmsize_stepwise& range = chosen->range;
                width = std::clamp(wantedWidth, int(range.min_width), int(range.max_width));
                height = std::clamp(wantedHeight, int(range.min_height), int(range.max_height));
            }
        }
        // EBUSY while any open handle on the device, this one included, holds buffers. TRY_FMT
        // never changes the device.
        if (request == VIDIOC_S_FMT) {
            for (const auto& [fd, other] : m_handles) {
                if (other.open && other.device == handle.device && !other.buffers.empty())
                    return Fail(EBUSY);
            }
            device.pixelFormat = fourcc;
            device.width = width;
            device.height = height;
        }
        std::memset(&format->fmt, 0, sizeof format->fmt);
        v4l2_pix_format& pix = format->fmt.pix;
        pix.pixelformat = fourcc;
        pix.width = uint32_t(width);
        pix.height = uint32_t(height);
        pix.field = V4L2_FIELD_NONE;
        // Luma 0 because only the plane sizes matter here.
        const std::vector<FakePlane> planes = PlanesOf(fourcc, width, height, node.linePaddingBytes, 0);
        for (const FakePlane& plane : planes)
            pix.sizeimage += uint32_t(plane.lineBytes * plane.rows);
        pix.bytesperline = planes.empty() ? 0 : uint32_t(planes.front().lineBytes);
        // Compressed formats get the larger of width * height * 2 and the canned JPEG frame; for
        // 640x480 that is 614400 bytes unless the frame is bigger.
        if (planes.empty())
            pix.sizeimage = uint32_t(std::max<size_t>(size_t(width) * height * 2, node.jpegFrame.size()));
        return 0;
    }
    case VIDIOC_S_PARM:
    case VIDIOC_G_PARM: {
        auto* parm = static_cast<v4l2_streamparm*>(arg);
        if (parm->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return Fail(EINVAL);
        const FakeV4l2Format* format = FormatOf(device, device.pixelFormat);
        // S_PARM picks the current format's interval nearest the one asked for; a zero denominator
        // leaves the interval unchanged. Both requests then answer with the current interval.
        if (request == VIDIOC_S_PARM && format && parm->parm.capture.timeperframe.denominator > 0) {
            uint64_t best = UINT64_MAX;
            for (const v4l2_fract& interval : format->intervals) {
                const uint64_t distance = FpsDistance(interval, parm->parm.capture.timeperframe);
                if (distance < best) {
                    best = distance;
                    device.interval = interval;
                }
            }
        }
        std::memset(&parm->parm, 0, sizeof parm->parm);
        parm->parm.capture.capability = V4L2_CAP_TIMEPERFRAME;
        parm->parm.capture.timeperframe = device.interval;
        return 0;
    }
    default:
        return Streaming(handle, device, request, arg);
    }
}

int FakeV4l2Io::Streaming(Handle& handle, Device& device, unsigned long request, void* arg)
{
    switch (request) {
    case VIDIOC_REQBUFS: {
        auto* buffers = static_cast<v4l2_requestbuffers*>(arg);
        if (buffers->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffers->memory != V4L2_MEMORY_MMAP)
            return Fail(EINVAL);
        if (handle.streaming)
            return Fail(EBUSY);
        // Another open handle on the same device that holds buffers makes this one busy, as the
        // single vb2 queue of a real node does.
        for (const auto& [fd, other] : m_handles) {
            if (&other != &handle && other.open && other.device == handle.device && !other.buffers.empty())
                return Fail(EBUSY);
        }
        // vb2 keeps buffers that are still mapped.
        for (const Mapping& mapping : m_mappings) {
            for (const std::unique_ptr<Buffer>& buffer : handle.buffers) {
                if (mapping.address == buffer->memory.data())
                    return Fail(EBUSY);
            }
        }
        handle.buffers.clear();
        handle.queued.clear();
        handle.done.clear();
        // Buffer size comes from the current format's sizeimage; Answer fills the struct beyond
        // type.
        v4l2_format format;
        format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        Answer(handle, device, VIDIOC_G_FMT, &format);
        // A count of 0 frees every buffer and grants none; more than maxBuffers is cut down.
        buffers->count = std::min(buffers->count, device.node.maxBuffers);
        for (uint32_t i = 0; i < buffers->count; ++i) {
            handle.buffers.push_back(std::make_unique<Buffer>());
            handle.buffers.back()->memory.assign(format.fmt.pix.sizeimage, 0);
        }
        return 0;
    }
    case VIDIOC_QUERYBUF:
    case VIDIOC_QBUF:
    case VIDIOC_DQBUF: {
        auto* buffer = static_cast<v4l2_buffer*>(arg);
        if (buffer->type != V4L2_BUF_TYPE_VIDEO_CAPTURE || buffer->memory != V4L2_MEMORY_MMAP)
            return Fail(EINVAL);
        // QUERYBUF still works on a broken queue, so mapped buffers can be inspected and released.
        if (device.queueBroken && request != VIDIOC_QUERYBUF)
            return Fail(EIO);
        // A set dequeue error wins over the streaming and empty-queue checks.
        if (device.dequeueError && request == VIDIOC_DQBUF)
            return Fail(device.dequeueError);
        // DQBUF takes the oldest filled buffer, then falls through to report its fields like
        // QUERYBUF.
        if (request == VIDIOC_DQBUF) {
            if (!handle.streaming)
                return Fail(EINVAL);
            if (handle.done.empty())
                return Fail(EAGAIN);
            buffer->index = handle.done.front();
            handle.done.pop_front();
        }
        if (buffer->index >= handle.buffers.size())
            return Fail(EINVAL);
        Buffer& held = *handle.buffers[buffer->index];
        // Only a buffer the program holds may be queued, so queuing one twice gives EINVAL.
        if (request == VIDIOC_QBUF) {
            if (held.state != Buffer::State::User)
                return Fail(EINVAL);
            held.state = Buffer::State::Queued;
            handle.queued.push_back(buffer->index);
            return 0;
        }
        if (request == VIDIOC_DQBUF)
            held.state = Buffer::State::User;
        buffer->length = uint32_t(held.memory.size());
        // Buffer 2 reports offset 0x20000; Map turns that back into index 2.
        buffer->m.offset = uint32_t(buffer->index * kOffsetPerBuffer);
        buffer->bytesused = held.bytesUsed;
        buffer->flags = held.flags;
        buffer->sequence = held.sequence;
        buffer->timestamp = held.stamp;
        buffer->field = V4L2_FIELD_NONE;
        return 0;
    }
    case VIDIOC_STREAMON:
    case VIDIOC_STREAMOFF: {
        if (*static_cast<int*>(arg) != V4L2_BUF_TYPE_VIDEO_CAPTURE)
            return Fail(EINVAL);
        // STREAMON needs buffers from REQBUFS but not queued ones; frames find no buffer until
        // QBUF.
        if (request == VIDIOC_STREAMON) {
            if (handle.buffers.empty())
                return Fail(EINVAL);
            handle.streaming = true;
            return 0;
        }
        // Like vb2: every buffer goes back to the program.
        handle.streaming = false;
        handle.queued.clear();
        handle.done.clear();
        for (const std::unique_ptr<Buffer>& buffer : handle.buffers)
            buffer->state = Buffer::State::User;
        return 0;
    }
    default:
        return Fail(ENOTTY);
    }
}

// The offset must be an exact buffer multiple, and the length nonzero and no more than the buffer.
// The returned address is the buffer's own storage, so the program and Fill share it. Each call
// adds a record, even for a buffer mapped before.
void* FakeV4l2Io::Map(int fd, size_t lengthBytes, int64_t offsetBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    Handle* handle = HandleOf(fd);
    const int64_t index = offsetBytes / kOffsetPerBuffer;
    const int error = !handle                              ? EBADF
                      : !m_devices[handle->device].present ? ENODEV
                      : offsetBytes % kOffsetPerBuffer || index < 0 ||
                              size_t(index) >= handle->buffers.size() || lengthBytes == 0 ||
                              lengthBytes > handle->buffers[size_t(index)]->memory.size()
                          ? EINVAL
                          : 0;
    if (error) {
        errno = error;
        return nullptr;
    }
    uint8_t* address = handle->buffers[size_t(index)]->memory.data();
    m_mappings.push_back({address, lengthBytes});
    return address;
}

// Only a record with the same address and length is removed, one per call; anything else is
// ignored.
void FakeV4l2Io::Unmap(void* address, size_t lengthBytes)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    const auto found = std::find_if(m_mappings.begin(), m_mappings.end(), [&](const Mapping& mapping) {
        return mapping.address == address && mapping.lengthBytes == lengthBytes;
    });
    if (found != m_mappings.end())
        m_mappings.erase(found);
}

// JPEG frames are copied and cut to the buffer size. Uncompressed planes are written back to back,
// stopping at the buffer's end. The luma byte is the frame number modulo 256, so frame 257 writes
// 1.
void FakeV4l2Io::Fill(const Device& device, Buffer& buffer, int frameNumber) const
{
    const FakeV4l2Node& node = device.node;
    if (IsJpeg(device.pixelFormat)) {
        const size_t bytes = std::min(node.jpegFrame.size(), buffer.memory.size());
        std::copy_n(node.jpegFrame.begin(), bytes, buffer.memory.begin());
        buffer.bytesUsed = uint32_t(bytes);
        return;
    }
    size_t at = 0;
    for (const FakePlane& plane : PlanesOf(device.pixelFormat, device.width, device.height,
                                           node.linePaddingBytes, uint8_t(frameNumber))) {
        for (size_t row = 0; row < plane.rows; ++row) {
            for (size_t i = 0; i < plane.lineBytes && at < buffer.memory.size(); ++i, ++at)
                buffer.memory[at] = i < plane.pixelBytes ? plane.unit[i % plane.unit.size()] : kPadding;
        }
    }
    buffer.bytesUsed = uint32_t(at);
}

// Acts on the first present device at path. When several handles stream on it, the one with the
// highest descriptor gets the frames. The frame counter advances even for dropped frames, so
// sequence numbers show the gap. Returns 0 when no device is present at path.
int FakeV4l2Io::DeliverFrames(const std::string& path, int count, bool broken)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (size_t i = 0; i < m_devices.size(); ++i) {
        Device& device = m_devices[i];
        if (!device.present || device.node.path != path)
            continue;
        Handle* streaming = nullptr;
        for (auto& [fd, handle] : m_handles) {
            if (handle.open && handle.streaming && handle.device == i)
                streaming = &handle;
        }
        for (int frame = 0; frame < count; ++frame) {
            ++device.frameNumber;
            if (!streaming || streaming->queued.empty())
                continue; // no buffer to fill: the frame is lost, as on a real device
            const uint32_t index = streaming->queued.front();
            streaming->queued.pop_front();
            Buffer& buffer = *streaming->buffers[index];
            Fill(device, buffer, device.frameNumber);
            buffer.state = Buffer::State::Done;
            buffer.sequence = uint32_t(device.frameNumber);
            buffer.flags = broken ? V4L2_BUF_FLAG_ERROR : 0;
            buffer.stamp = {};
            // Stamps come from the steady clock plus stampOffset, split into seconds and
            // microseconds for the timeval.
            if (device.node.stampsMonotonic) {
                const auto stamp = Clock::now().time_since_epoch() + device.node.stampOffset;
                const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(stamp).count();
                buffer.stamp.tv_sec = time_t(micros / 1000000);
                buffer.stamp.tv_usec = suseconds_t(micros % 1000000);
                buffer.flags |= V4L2_BUF_FLAG_TIMESTAMP_MONOTONIC;
            }
            streaming->done.push_back(index);
        }
        return device.frameNumber;
    }
    return 0;
}

// Called from Poll with m_mutex held. An unknown descriptor comes first, then an unplugged device,
// then a queue that cannot deliver.
short FakeV4l2Io::Readiness(int fd)
{
    Handle* handle = HandleOf(fd);
    if (!handle)
        return POLLNVAL;
    const Device& device = m_devices[handle->device];
    if (!device.present)
        return POLLERR | POLLHUP;
    if (!handle->streaming || device.queueBroken)
        return POLLERR; // as vb2 answers a queue that is not streaming
    return handle->done.empty() ? 0 : POLLIN | POLLRDNORM;
}

// Descriptors the fake does not know are collected once. Each round checks the fake's ones, then
// polls the real ones for a slice of at most 2 ms, or 0 when something is ready or time is up. The
// result counts ready descriptors of both kinds; a negative timeout waits without end.
int FakeV4l2Io::Poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    // The fake's own descriptors are looked at in short slices; any others
    // (a wake-up eventfd) are polled for real in between.
    const Clock::time_point deadline =
        timeoutMs < 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<pollfd> real;
    std::vector<nfds_t> realAt;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (nfds_t i = 0; i < count; ++i) {
            if (!m_handles.count(fds[i].fd)) {
                real.push_back(fds[i]);
                realAt.push_back(i);
            }
        }
    }
    for (;;) {
        int ready = 0;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            for (nfds_t i = 0; i < count; ++i) {
                if (!m_handles.count(fds[i].fd))
                    continue;
                const short events = Readiness(fds[i].fd);
                // Masks to the events asked for, plus the error bits that poll always reports.
                fds[i].revents = short(events & (fds[i].events | POLLERR | POLLHUP | POLLNVAL));
                ready += fds[i].revents ? 1 : 0;
            }
        }
        const Clock::duration left = deadline - Clock::now();
        const int sliceMs =
            ready || left <= Clock::duration::zero()
                ? 0
                : int(std::min<int64_t>(2, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        // With no real descriptors this call only sleeps for the slice, pacing the loop between
        // checks.
        const int realReady = ::poll(real.data(), real.size(), sliceMs);
        // errno is left as the real poll set it.
        if (realReady < 0)
            return -1;
        for (size_t i = 0; i < real.size(); ++i)
            fds[realAt[i]].revents = real[i].revents;
        ready += realReady;
        if (ready > 0 || Clock::now() >= deadline)
            return ready;
    }
}
