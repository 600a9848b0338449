#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

// A real V4L2 node as a test drives it from outside the program under test:
// the kernel's vivid driver in the test VM. Every call opens the node and
// closes it again, so that no handle of the test's keeps a disconnected
// device from coming back.
class V4l2TestDevice
{
  public:
    explicit V4l2TestDevice(std::string path) : m_path(std::move(path)) {}
    const std::string& Path() const { return m_path; }

    // Sets a control by the name v4l2-ctl shows ("disconnect",
    // "percentage_of_dropped_buffers"): the driver's name in lower case with
    // every other character made '_'. Button controls take any value.
    bool SetControl(const std::string& name, int64_t value, std::string* error = nullptr) const;

    struct Format
    {
        int width = 0;
        int height = 0;
        uint32_t pixelFormat = 0;
    };
    // The capture format the node holds now (the driver keeps it after a close).
    bool CurrentFormat(Format& format) const;
    // Sets the capture format and frame rate, which the driver keeps for the
    // next opener.
    bool SetFormat(int width, int height, uint32_t pixelFormat, int framesPerSecond) const;
    // Sets the frame rate alone; vivid takes it even while another handle
    // streams, and the stream slows or speeds up at once.
    bool SetFrameRate(int framesPerSecond) const;
    // The discrete sizes offered for pixelFormat.
    std::vector<std::pair<int, int>> FrameSizes(uint32_t pixelFormat) const;
    // Whether the node can be opened: false (ENODEV) while vivid is disconnected.
    bool CanOpen() const;

  private:
    std::string m_path;
};

// Targets of the process's descriptors that name a video node ("/dev/video0").
std::vector<std::string> VideoNodesOpenBy(long pid);

// The kernel log's lines (as dmesg shows them), for the driver's own
// "disconnect" and "reconnect" messages; needs root.
std::vector<std::string> KernelLogLines();

std::string FourccText(uint32_t pixelFormat);
