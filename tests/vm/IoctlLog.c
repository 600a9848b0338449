// Preloaded (LD_PRELOAD) into the program under test in the VM: appends a line
// for every VIDIOC_S_FMT on a capture node to the file named by
// TORVANE_IOCTL_LOG, with the size asked for and the driver's answer:
//   /dev/video0 YUYV 320x240 -> YUYV 320x180 ok
// The driver answers any request with a size it offers, so only the request
// shows whether the program asked for one of them.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/videodev2.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

typedef int (*IoctlFunction)(int, unsigned long, ...);

static void Fourcc(uint32_t code, char text[5])
{
    for (int i = 0; i < 4; ++i)
        text[i] = (char)((code >> (8 * i)) & 0xff);
    text[4] = '\0';
}

static void Log(int fd, const struct v4l2_format* asked, const struct v4l2_format* answer, int result,
                int error)
{
    const char* path = getenv("TORVANE_IOCTL_LOG");
    if (!path || !*path)
        return;
    char link[64], node[256] = "?";
    snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t length = readlink(link, node, sizeof node - 1);
    node[length > 0 ? length : 1] = '\0';
    char askedCode[5], answerCode[5];
    Fourcc(asked->fmt.pix.pixelformat, askedCode);
    Fourcc(answer->fmt.pix.pixelformat, answerCode);
    char line[512];
    const int size = snprintf(line, sizeof line, "%s %s %ux%u -> %s %ux%u %s\n", node, askedCode,
                              asked->fmt.pix.width, asked->fmt.pix.height, answerCode, answer->fmt.pix.width,
                              answer->fmt.pix.height, result == 0 ? "ok" : strerror(error));
    // One write per line with O_APPEND: lines from several threads stay whole.
    const int out = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
        if (write(out, line, (size_t)size) < 0) {
            // Nothing to do: the log is only evidence for a test.
        }
        close(out);
    }
}

int ioctl(int fd, unsigned long request, ...)
{
    static IoctlFunction real;
    if (!real)
        *(void**)&real = dlsym(RTLD_NEXT, "ioctl"); // POSIX's way round the pointer cast
    va_list args;
    va_start(args, request);
    void* arg = va_arg(args, void*);
    va_end(args);
    if (request != VIDIOC_S_FMT || !arg || ((struct v4l2_format*)arg)->type != V4L2_BUF_TYPE_VIDEO_CAPTURE)
        return real(fd, request, arg);
    const struct v4l2_format asked = *(struct v4l2_format*)arg;
    const int result = real(fd, request, arg);
    const int error = errno;
    Log(fd, &asked, (struct v4l2_format*)arg, result, error);
    errno = error;
    return result;
}
