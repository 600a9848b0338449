/*
 * Drives a V4L2 capture node through ioctls, each method opening its own short-lived handle
 * through OpenNode, which closes it at scope exit and retries calls a signal interrupts. Controls
 * are found by walking the driver's control list and matching each name after the same
 * normalisation v4l2-ctl shows. Format, frame rate and frame sizes go through the video capture
 * buffer type. The free helpers read a process's /proc descriptor links, the whole kernel log
 * buffer and the four characters of a pixel format code.
 */
#include "V4l2TestDevice.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <sys/ioctl.h>
#include <sys/klog.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

namespace {

class OpenNode
{
  public:
    // m_fd is negative when the open fails; every caller checks Fd() before any ioctl.
    explicit OpenNode(const std::string& path) : m_fd(::open(path.c_str(), O_RDWR | O_NONBLOCK)) {}
    ~OpenNode()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    OpenNode(const OpenNode&) = delete;
    OpenNode& operator=(const OpenNode&) = delete;
    int Fd() const { return m_fd; }
    // Repeats the ioctl while it fails with EINTR. It is true only for a return of 0, and leaves
    // errno from the last attempt for the caller's message.
    bool Call(unsigned long request, void* arg) const
    {
        int r;
        do {
            r = ::ioctl(m_fd, request, arg);
        } while (r < 0 && errno == EINTR);
        return r == 0;
    }

  private:
    int m_fd;
};

// Lower-cases each alphanumeric character and makes every other one '_', so "Percentage of Dropped
// Buffers" becomes "percentage_of_dropped_buffers".
std::string ControlKey(const char* name)
{
    std::string key;
    for (const char* c = name; *c; ++c)
        key += std::isalnum(static_cast<unsigned char>(*c))
                   ? char(std::tolower(static_cast<unsigned char>(*c)))
                   : '_';
    return key;
}

} // namespace

bool V4l2TestDevice::SetControl(const std::string& name, int64_t value, std::string* error) const
{
    const auto fail = [&](const std::string& what) {
        if (error)
            *error = m_path + ": " + what;
        return false;
    };
    OpenNode node(m_path);
    if (node.Fd() < 0)
        return fail(std::string("open: ") + std::strerror(errno));
    v4l2_query_ext_ctrl query;
    std::memset(&query, 0, sizeof query);
    // With id 0 and both NEXT flags, the first query returns the first control, compound ones
    // included. Each answer overwrites query.id with the found control's id.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    while (node.Call(VIDIOC_QUERY_EXT_CTRL, &query)) {
        // Control class entries are group headers, not settable controls, so they never match.
        if (query.type != V4L2_CTRL_TYPE_CTRL_CLASS && ControlKey(query.name) == name) {
            v4l2_ext_control control;
            std::memset(&control, 0, sizeof control);
            control.id = query.id;
            control.value64 = value;
            // value and value64 share storage in the control's union. For anything but a 64-bit
            // control, the truncated 32-bit number is written where the driver reads it.
            if (query.type != V4L2_CTRL_TYPE_INTEGER64)
                control.value = int32_t(value);
            v4l2_ext_controls controls;
            std::memset(&controls, 0, sizeof controls);
            controls.which = V4L2_CTRL_WHICH_CUR_VAL;
            controls.count = 1;
            controls.controls = &control;
            if (!node.Call(VIDIOC_S_EXT_CTRLS, &controls))
                return fail("setting " + name + ": " + std::strerror(errno));
            return true;
        }
        // Sets the flags again on the id just found, so the next query returns the control after
        // it.
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL | V4L2_CTRL_FLAG_NEXT_COMPOUND;
    }
    // Reached when the query fails at the end of the list without any name matching.
    return fail("no control named " + name);
}

bool V4l2TestDevice::CurrentFormat(Format& format) const
{
    OpenNode node(m_path);
    v4l2_format f;
    std::memset(&f, 0, sizeof f);
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (node.Fd() < 0 || !node.Call(VIDIOC_G_FMT, &f))
        return false;
    format.width = int(f.fmt.pix.width);
    format.height = int(f.fmt.pix.height);
    format.pixelFormat = f.fmt.pix.pixelformat;
    return true;
}

bool V4l2TestDevice::SetFormat(int width, int height, uint32_t pixelFormat, int framesPerSecond) const
{
    OpenNode node(m_path);
    v4l2_format f;
    std::memset(&f, 0, sizeof f);
    f.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    f.fmt.pix.width = uint32_t(width);
    f.fmt.pix.height = uint32_t(height);
    f.fmt.pix.pixelformat = pixelFormat;
    f.fmt.pix.field = V4L2_FIELD_ANY;
    // Format first, then the frame rate on a handle of its own; false if either step fails.
    return node.Fd() >= 0 && node.Call(VIDIOC_S_FMT, &f) && SetFrameRate(framesPerSecond);
}

bool V4l2TestDevice::SetFrameRate(int framesPerSecond) const
{
    OpenNode node(m_path);
    v4l2_streamparm parm;
    std::memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // A frame period of 1/framesPerSecond seconds, e.g. 1/25 for 25 fps.
    parm.parm.capture.timeperframe = {1, uint32_t(framesPerSecond)};
    // The driver may rewrite the period, so any equal fraction passes: 2/50 for 25 fps gives 50 ==
    // 25*2, while 1/30 fails.
    return node.Fd() >= 0 && node.Call(VIDIOC_S_PARM, &parm) &&
           parm.parm.capture.timeperframe.denominator ==
               uint32_t(framesPerSecond) * parm.parm.capture.timeperframe.numerator;
}

std::vector<std::pair<int, int>> V4l2TestDevice::FrameSizes(uint32_t pixelFormat) const
{
    std::vector<std::pair<int, int>> sizes;
    OpenNode node(m_path);
    v4l2_frmsizeenum size;
    std::memset(&size, 0, sizeof size);
    size.pixel_format = pixelFormat;
    // Stops at the first index the driver rejects (the end of the list) or at a non-discrete
    // entry, so only discrete sizes are collected.
    while (node.Fd() >= 0 && node.Call(VIDIOC_ENUM_FRAMESIZES, &size) &&
           size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
        sizes.emplace_back(int(size.discrete.width), int(size.discrete.height));
        ++size.index;
    }
    return sizes;
}

bool V4l2TestDevice::CanOpen() const
{
    return OpenNode(m_path).Fd() >= 0;
}

std::vector<std::string> VideoNodesOpenBy(long pid)
{
    std::vector<std::string> nodes;
    // Each entry there is a symlink to the descriptor's target. A folder that cannot be opened
    // gives an empty list.
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd/";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir)
        return nodes;
    while (const dirent* entry = ::readdir(dir)) {
        char target[256];
        // One byte stays free because readlink adds no terminator; only length bytes are compared
        // and copied. "." and ".." are not links, so readlink fails for them and they are skipped.
        const ssize_t length = ::readlink((folder + entry->d_name).c_str(), target, sizeof target - 1);
        if (length > 0 && std::strncmp(target, "/dev/video", 10) == 0)
            nodes.emplace_back(target, size_t(length));
    }
    ::closedir(dir);
    return nodes;
}

std::vector<std::string> KernelLogLines()
{
    std::vector<std::string> lines;
    // Asks for the buffer's size first, then reads the whole buffer without clearing it.
    const int size = ::klogctl(10 /* SYSLOG_ACTION_SIZE_BUFFER */, nullptr, 0);
    if (size <= 0)
        return lines;
    std::string text(size_t(size), '\0');
    const int length = ::klogctl(3 /* SYSLOG_ACTION_READ_ALL */, &text[0], size);
    // A failed read leaves the text empty, so no lines come back.
    text.resize(length > 0 ? size_t(length) : 0);
    size_t begin = 0;
    while (begin < text.size()) {
        // find gives npos for a last line without '\n'; min clamps it to the end, so that line is
        // kept. Empty lines are skipped.
        const size_t end = std::min(text.find('\n', begin), text.size());
        if (end > begin)
            lines.push_back(text.substr(begin, end - begin));
        begin = end + 1;
    }
    return lines;
}

// Takes byte 0 first, because a fourcc packs its first character in the lowest byte;
// V4L2_PIX_FMT_YUYV gives "YUYV".
std::string FourccText(uint32_t pixelFormat)
{
    std::string text;
    for (int i = 0; i < 4; ++i)
        text += char((pixelFormat >> (8 * i)) & 0xff);
    return text;
}
