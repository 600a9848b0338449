/*
 * Finds V4L2 capture nodes, with every device call going through a V4l2Io. EnumerateV4l2Nodes
 * keeps the /dev/videoN paths and sorts them by N. It opens each node and asks
 * QueryV4l2CaptureNode whether it both captures and streams. It closes the node again before
 * keeping its names. V4l2CaptureFormats lists a node's formats by index until the driver refuses,
 * and V4l2OffersFormat opens a path only to search that list.
 */
#include "capture/V4l2Enumerator.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cstring>

namespace {

// Node number from the trailing digits of "/dev/videoN"; -1 for other names
// ("video-foo" links some distributions add).
long NodeNumber(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    const std::string base = path.substr(slash == std::string::npos ? 0 : slash + 1);
    // Example: "video12" gives 12; "video", "video-foo" and "radio0" give -1.
    if (base.size() <= 5 || base.compare(0, 5, "video") != 0)
        return -1;
    long number = 0;
    for (size_t i = 5; i < base.size(); ++i) {
        // The number > 100000 check gives up on a long run of digits before the long can overflow.
        if (base[i] < '0' || base[i] > '9' || number > 100000)
            return -1;
        number = number * 10 + (base[i] - '0');
    }
    return number;
}

// A fixed-size text field of v4l2_capability; NUL-terminated only when shorter.
template <size_t N> std::string CapabilityText(const uint8_t (&field)[N])
{
    const char* text = reinterpret_cast<const char*>(field);
    // strnlen stops at N when the driver fills the whole field, so no byte past it is read.
    return std::string(text, strnlen(text, N));
}

} // namespace

bool QueryV4l2CaptureNode(V4l2Io& io, int fd, const std::string& path, V4l2Node& node)
{
    v4l2_capability cap;
    std::memset(&cap, 0, sizeof cap);
    if (io.Ioctl(fd, VIDIOC_QUERYCAP, &cap) != 0)
        return false;
    // When the driver reports device_caps, those describe this node alone. capabilities covers the
    // whole device and could let a camera's metadata node pass.
    const uint32_t caps = (cap.capabilities & V4L2_CAP_DEVICE_CAPS) ? cap.device_caps : cap.capabilities;
    const uint32_t needed = V4L2_CAP_VIDEO_CAPTURE | V4L2_CAP_STREAMING;
    if ((caps & needed) != needed)
        return false;
    node = {path, CapabilityText(cap.card), CapabilityText(cap.bus_info)};
    return true;
}

std::vector<V4l2Node> EnumerateV4l2Nodes(V4l2Io& io)
{
    std::vector<std::pair<long, std::string>> numbered;
    for (const std::string& path : io.ListNodes()) {
        const long number = NodeNumber(path);
        if (number >= 0)
            numbered.emplace_back(number, path);
    }
    // Pairs sort by number first, so video2 comes before video10, which plain text order would
    // reverse.
    std::sort(numbered.begin(), numbered.end());

    std::vector<V4l2Node> nodes;
    for (const auto& [number, path] : numbered) {
        const int fd = io.Open(path);
        if (fd < 0)
            continue;
        V4l2Node node;
        const bool capture = QueryV4l2CaptureNode(io, fd, path, node);
        // Closed whether or not the query succeeded, so no node stays open.
        io.Close(fd);
        if (capture)
            nodes.push_back(node);
    }
    return nodes;
}

std::vector<uint32_t> V4l2CaptureFormats(V4l2Io& io, int fd)
{
    std::vector<uint32_t> formats;
    // Bounded for a driver that never says the list is over.
    for (uint32_t index = 0; index < 256; ++index) {
        v4l2_fmtdesc desc;
        std::memset(&desc, 0, sizeof desc);
        desc.index = index;
        desc.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
        if (io.Ioctl(fd, VIDIOC_ENUM_FMT, &desc) != 0)
            break;
        formats.push_back(desc.pixelformat);
    }
    return formats;
}

bool V4l2OffersFormat(V4l2Io& io, const std::string& path, uint32_t pixelFormat)
{
    const int fd = io.Open(path);
    if (fd < 0)
        return false;
    const std::vector<uint32_t> formats = V4l2CaptureFormats(io, fd);
    io.Close(fd);
    // A node that cannot be opened counts as not offering the format.
    return std::find(formats.begin(), formats.end(), pixelFormat) != formats.end();
}
