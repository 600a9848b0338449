#pragma once

#include "capture/V4l2Io.h"

#include <linux/videodev2.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// One capture format of a FakeV4l2Node: its frame sizes and intervals.
struct FakeV4l2Format
{
    FakeV4l2Format() = default;
    // A format at a webcam's usual sizes and rates.
    FakeV4l2Format(uint32_t fourcc) : pixelFormat(fourcc) {}
    FakeV4l2Format(uint32_t fourcc, std::vector<std::pair<int, int>> discreteSizes)
        : pixelFormat(fourcc), sizes(std::move(discreteSizes))
    {
    }

    uint32_t pixelFormat = V4L2_PIX_FMT_YUYV;
    // Listed by VIDIOC_ENUM_FRAMESIZES, when sizeType is discrete.
    std::vector<std::pair<int, int>> sizes = {{640, 480}, {320, 240}, {160, 120}};
    // False for a driver that does not list its sizes (and only says what it
    // would make of a size asked for).
    bool sizesListed = true;
    // Stepwise or continuous: range takes the place of sizes.
    uint32_t sizeType = V4L2_FRMSIZE_TYPE_DISCRETE;
    v4l2_frmsize_stepwise range{};
    // Seconds per frame, at every size; a node starts at the slowest.
    std::vector<v4l2_fract> intervals = {{1, 30}, {1, 15}};
};

// A canned video node for FakeV4l2Io.
struct FakeV4l2Node
{
    std::string path;                    // "/some/dir/video0": the number is taken from the name
    std::string card;                    // the driver's card name
    std::string busInfo;                 // v4l2_capability::bus_info
    uint32_t capabilities = 0;           // v4l2_capability::capabilities
    uint32_t deviceCaps = 0;             // v4l2_capability::device_caps
    std::vector<FakeV4l2Format> formats; // in VIDIOC_ENUM_FMT order; the first is the default
    bool openFails = false;
    bool queryFails = false;
    // Streaming.
    int linePaddingBytes = 0;       // added to every line of an uncompressed frame
    uint32_t maxBuffers = 8;        // VIDIOC_REQBUFS grants at most this many
    std::vector<uint8_t> jpegFrame; // what every MJPEG or JPEG frame holds
    // Buffers stamped on the monotonic clock, this far from the moment they
    // are filled (a wrapped or foreign clock when far off).
    bool stampsMonotonic = false;
    std::chrono::nanoseconds stampOffset{0};
};

// Answers the device listing's and the capture's system calls from a table
// instead of /dev, and installs itself for its lifetime. Streams the way a
// memory-mapped V4L2 queue does, but frames arrive only when a test delivers
// them. Counts descriptors and mappings so a test can see that all were
// released. Safe to drive from a test thread while a capture thread waits.
//
// Frames of uncompressed formats: every luma (or packed) byte holds the frame
// number (1, 2, ...) modulo 256, Cb bytes 0x40, Cr bytes 0xC0, line padding
// 0xEE.
class FakeV4l2Io : public V4l2Io
{
  public:
    explicit FakeV4l2Io(std::vector<FakeV4l2Node> nodes = {});
    ~FakeV4l2Io() override;

    // Replaces the nodes: the ones there before are gone, as if unplugged.
    void SetNodes(std::vector<FakeV4l2Node> nodes);
    void AddNode(FakeV4l2Node node);
    // The device at path disappears: its node goes, its descriptors answer
    // ENODEV and poll POLLERR | POLLHUP, as after an unplug.
    void Unplug(const std::string& path);
    // The device unplugged from oldPath comes back at newPath.
    void Replug(const std::string& oldPath, const std::string& newPath);
    // Fills the next count queued buffers of the device streaming at path
    // (frames find no buffer are dropped); broken frames carry
    // V4L2_BUF_FLAG_ERROR. Returns the number of the last frame made.
    int DeliverFrames(const std::string& path, int count = 1, bool broken = false);
    // From now on DQBUF on the device at path fails with error while poll
    // still reports filled buffers.
    void FailDequeue(const std::string& path, int error);
    // The driver gives up the queue, as vivid's fatal streaming error does:
    // poll answers POLLERR, QBUF and DQBUF EIO.
    void BreakQueue(const std::string& path);
    // What the device's MJPEG frames hold from now on.
    void SetJpegFrame(const std::string& path, std::vector<uint8_t> bytes);
    // Called with every ioctl request before it is answered.
    void SetIoctlHook(std::function<void(unsigned long)> hook);

    // Descriptors opened and not yet closed.
    size_t OpenDescriptors() const;
    // Buffer mappings made and not yet unmapped.
    size_t Mappings() const;
    // True when address lies inside a mapping still in place.
    bool IsMapped(const void* address) const;

    std::vector<std::string> ListNodes() override;
    int Open(const std::string& path) override;
    int Ioctl(int fd, unsigned long request, void* arg) override;
    void Close(int fd) override;
    void* Map(int fd, size_t lengthBytes, int64_t offsetBytes) override;
    void Unmap(void* address, size_t lengthBytes) override;
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override;

    // A capture node as a UVC camera presents it, with YUYV and MJPEG at the
    // usual webcam sizes; the bus info is made from the path unless given.
    static FakeV4l2Node CaptureNode(const std::string& path, const std::string& card,
                                    const std::string& busInfo = {});

  private:
    struct Device
    {
        FakeV4l2Node node;
        bool present = true;
        uint32_t pixelFormat = 0;
        int width = 0;
        int height = 0;
        v4l2_fract interval{0, 0};
        int frameNumber = 0;
        int dequeueError = 0;
        bool queueBroken = false;
    };
    struct Buffer
    {
        std::vector<uint8_t> memory;
        enum class State
        {
            User,
            Queued,
            Done,
        } state = State::User;
        uint32_t bytesUsed = 0;
        uint32_t flags = 0;
        uint32_t sequence = 0;
        timeval stamp{};
    };
    struct Handle
    {
        size_t device = 0;
        bool open = true;
        bool streaming = false;
        // Kept after close: mapped memory stays valid until unmapped.
        std::vector<std::unique_ptr<Buffer>> buffers;
        std::deque<uint32_t> queued;
        std::deque<uint32_t> done;
    };
    struct Mapping
    {
        const uint8_t* address;
        size_t lengthBytes;
    };

    void AddDevice(FakeV4l2Node node);
    Device* PresentDevice(const std::string& path);
    Handle* HandleOf(int fd);
    int Answer(Handle& handle, Device& device, unsigned long request, void* arg);
    int Streaming(Handle& handle, Device& device, unsigned long request, void* arg);
    const FakeV4l2Format* FormatOf(const Device& device, uint32_t fourcc) const;
    void Fill(const Device& device, Buffer& buffer, int frameNumber) const;
    short Readiness(int fd);

    mutable std::mutex m_mutex;
    std::vector<Device> m_devices;
    std::map<int, Handle> m_handles;
    std::vector<Mapping> m_mappings;
    // Far above any descriptor the process really has, so that Poll can tell
    // the fake's from real ones.
    int m_nextFd = 1 << 29;
    std::function<void(unsigned long)> m_hook;
};
