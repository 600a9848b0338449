#pragma once

#include <poll.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// The few system calls the device listing and capture make, behind one
// interface so that a test can answer them with canned replies instead of real
// video nodes. Failures leave the reason in errno, as the system calls do.
class V4l2Io
{
  public:
    virtual ~V4l2Io() = default;
    // Paths of the video nodes present, in any order ("/dev/video0", ...).
    virtual std::vector<std::string> ListNodes() = 0;
    // Like open(2) with O_RDWR | O_NONBLOCK; -1 on failure.
    virtual int Open(const std::string& path) = 0;
    // Like ioctl(2); -1 on failure.
    virtual int Ioctl(int fd, unsigned long request, void* arg) = 0;
    virtual void Close(int fd) = 0;
    // Like mmap(2) of a shared, readable and writable mapping of a capture
    // buffer; nullptr on failure.
    virtual void* Map(int fd, size_t lengthBytes, int64_t offsetBytes) = 0;
    virtual void Unmap(void* address, size_t lengthBytes) = 0;
    // Like poll(2). Descriptors the interface did not open itself (a wake-up
    // eventfd) may be among fds.
    virtual int Poll(pollfd* fds, nfds_t count, int timeoutMs) = 0;
};

// The interface in use: the system one unless a test installed another.
V4l2Io& CurrentV4l2Io();
// Installs io for the calls that follow; nullptr restores the system one. The
// caller keeps io alive while it is installed.
void SetV4l2Io(V4l2Io* io);
