/*
 * Implements the system-call interface with the real calls and keeps a process-wide pointer to the
 * one in use. CurrentV4l2Io reads an atomic pointer and falls back to a static system instance
 * when it is null, so callers work without any setup. SetV4l2Io swaps a replacement in, or
 * restores the system one with nullptr.
 */
#include "capture/V4l2Io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

class SystemV4l2Io : public V4l2Io
{
  public:
    std::vector<std::string> ListNodes() override
    {
        std::vector<std::string> paths;
        DIR* dir = opendir("/dev");
        if (!dir)
            return paths;
        while (dirent* entry = readdir(dir)) {
            // Any /dev entry whose name begins with "video" is listed, so "video10" counts too; an
            // unreadable /dev yields an empty list.
            if (std::strncmp(entry->d_name, "video", 5) == 0)
                paths.push_back(std::string("/dev/") + entry->d_name);
        }
        closedir(dir);
        return paths;
    }

    int Open(const std::string& path) override
    {
        int fd;
        // Retried on EINTR so that a signal arriving during the open does not look like a failed
        // device.
        do {
            fd = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        return fd;
    }

    int Ioctl(int fd, unsigned long request, void* arg) override
    {
        int result;
        do {
            result = ::ioctl(fd, request, arg);
        } while (result < 0 && errno == EINTR);
        return result;
    }

    void Close(int fd) override { ::close(fd); }

    void* Map(int fd, size_t lengthBytes, int64_t offsetBytes) override
    {
        void* address = ::mmap(nullptr, lengthBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, offsetBytes);
        // MAP_FAILED is turned into nullptr, the failure value the interface promises.
        return address == MAP_FAILED ? nullptr : address;
    }

    void Unmap(void* address, size_t lengthBytes) override { ::munmap(address, lengthBytes); }

    // EINTR is handed back: the caller knows its deadline and waits again.
    int Poll(pollfd* fds, nfds_t count, int timeoutMs) override { return ::poll(fds, count, timeoutMs); }
};

SystemV4l2Io g_systemIo;
std::atomic<V4l2Io*> g_io{nullptr};

} // namespace

V4l2Io& CurrentV4l2Io()
{
    V4l2Io* io = g_io.load();
    return io ? *io : g_systemIo;
}

void SetV4l2Io(V4l2Io* io)
{
    g_io.store(io);
}
