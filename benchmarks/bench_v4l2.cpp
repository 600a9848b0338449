// Reads every V4L2 capture node of this machine through V4l2Source and prints
// per camera: the mode negotiated for 320x240 at 25 fps, frames per second
// delivered, how old a frame is when Grab returns it, the CPU per frame, and
// the luma range of one picture (a blank picture shows a range of 0).
//
//   bench_v4l2 [seconds] [--fault disconnect|fatal] [--save FOLDER]
//
// --save writes each camera's first picture, converted to RGB, as a PPM file
// into FOLDER, to see that the planes were read right.
//
// With --fault, the named fault control of the first camera (the kernel's
// vivid driver has both) is set while it streams; the program then reports
// what Grab answered and how long the camera took to open again and deliver.

#include "CpuTime.h"
#include "capture/V4l2Enumerator.h"
#include "capture/V4l2Source.h"

extern "C" {
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <linux/videodev2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

using Clock = std::chrono::steady_clock;

namespace {

// Converts a steady_clock duration to fractional milliseconds, so open times and frame ages keep
// their sub-millisecond part when printed.
double Ms(Clock::duration duration)
{
    return std::chrono::duration<double, std::milli>(duration).count();
}

// Gives the printable name of a Grab result; "?" covers any value outside the listed cases.
const char* ResultName(CaptureSource::GrabResult result)
{
    switch (result) {
    case CaptureSource::GrabResult::Frame:
        return "Frame";
    case CaptureSource::GrabResult::Timeout:
        return "Timeout";
    case CaptureSource::GrabResult::Ended:
        return "Ended";
    case CaptureSource::GrabResult::DeviceError:
        return "DeviceError";
    case CaptureSource::GrabResult::Interrupted:
        return "Interrupted";
    }
    return "?";
}

// Lowers byte by byte; the cast to unsigned char keeps std::tolower defined for bytes above 127.
std::string Lower(std::string text)
{
    for (char& c : text)
        c = char(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Presses the driver control whose name starts with prefix (case ignored),
// through a descriptor of its own as a second program would.
bool PressControl(V4l2Io& io, const std::string& path, const std::string& prefix)
{
    const int fd = io.Open(path);
    if (fd < 0)
        return false;
    bool pressed = false;
    v4l2_queryctrl query;
    std::memset(&query, 0, sizeof query);
    // An id of just V4L2_CTRL_FLAG_NEXT_CTRL asks for the driver's first control; each later query
    // ORs the flag onto the id just returned, so the loop walks the controls in driver order until
    // VIDIOC_QUERYCTRL fails past the last one.
    query.id = V4L2_CTRL_FLAG_NEXT_CTRL;
    while (!pressed && io.Ioctl(fd, VIDIOC_QUERYCTRL, &query) == 0) {
        const std::string name = Lower(reinterpret_cast<const char*>(query.name));
        // Only the control's name is lowered, so the prefix must already be lower case:
        // "Disconnect" becomes "disconnect" and matches the prefix "disconnect".
        if (name.compare(0, prefix.size(), prefix) == 0) {
            // Writing 1 sets the control; the loop stops at the first match the driver accepts,
            // while a rejected match lets it look further.
            v4l2_control control{query.id, 1};
            pressed = io.Ioctl(fd, VIDIOC_S_CTRL, &control) == 0;
            std::printf("  control \"%s\" set: %s\n", query.name, pressed ? "yes" : std::strerror(errno));
        }
        query.id |= V4L2_CTRL_FLAG_NEXT_CTRL;
    }
    io.Close(fd);
    return pressed;
}

void SavePpm(const Picture& picture, const std::string& path)
{
    // The same width and height go in and out, so the context only converts the pixel format to
    // packed RGB24; if no context can be made, nothing is saved.
    SwsContext* sws = sws_getContext(picture.width, picture.height, picture.format, picture.width,
                                     picture.height, AV_PIX_FMT_RGB24, SWS_POINT, nullptr, nullptr, nullptr);
    if (!sws)
        return;
    // One packed plane of 3 bytes per pixel: 320x240 gives 230400 bytes with lines of 960 bytes.
    std::vector<uint8_t> rgb(size_t(picture.width) * picture.height * 3);
    uint8_t* data[4] = {rgb.data(), nullptr, nullptr, nullptr};
    int linesize[4] = {picture.width * 3, 0, 0, 0};
    sws_scale(sws, picture.data, picture.linesize, 0, picture.height, data, linesize);
    sws_freeContext(sws);
    // P6 header, then the raw RGB bytes; a file that cannot be opened is skipped without a
    // message.
    if (FILE* file = std::fopen(path.c_str(), "wb")) {
        std::fprintf(file, "P6\n%d %d\n255\n", picture.width, picture.height);
        std::fwrite(rgb.data(), 1, rgb.size(), file);
        std::fclose(file);
        std::printf("  saved %s\n", path.c_str());
    }
}

// frames counts each Frame answer of Grab, pictures only those Retrieve turned into a picture; the
// luma bounds start inverted, so they stay 255..0 when no picture arrived.
struct Figures
{
    long frames = 0;
    long pictures = 0;
    double seconds = 0;
    double ageMedianMs = 0;
    double cpuMsPerFrame = 0;
    int lumaLow = 255;
    int lumaHigh = 0;
};

Figures Stream(V4l2Source& source, double seconds, const std::string& savePath = {})
{
    Figures figures;
    std::vector<double> ages;
    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    // The fractional seconds become clock ticks; the same end serves as the loop bound and as the
    // deadline of each Grab.
    const Clock::time_point end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < end) {
        // Since Grab waits no longer than end, a Timeout means the window closed and ends the loop
        // silently; every other non-Frame answer is printed and also ends it.
        const CaptureSource::GrabResult result = source.Grab(end);
        if (result != CaptureSource::GrabResult::Frame) {
            if (result != CaptureSource::GrabResult::Timeout)
                std::printf("  Grab: %s\n", ResultName(result));
            break;
        }
        // The age is taken before Retrieve, so it covers delivery up to Grab and not the
        // conversion.
        ages.push_back(Ms(Clock::now() - source.FrameTime()));
        ++figures.frames;
        const Picture* picture = source.Retrieve();
        if (!picture)
            continue;
        ++figures.pictures;
        // Only the first picture is sampled, described and saved; later ones are just counted.
        if (figures.pictures == 1) {
            for (int y = 0; y < picture->height; ++y) {
                const uint8_t* row = picture->data[0] + y * picture->linesize[0];
                // Luma is every byte in planar formats, every other one in YUYV.
                const int step = picture->format == AV_PIX_FMT_YUYV422 ? 2 : 1;
                for (int x = 0; x < picture->width; ++x) {
                    figures.lumaLow = std::min<int>(figures.lumaLow, row[x * step]);
                    figures.lumaHigh = std::max<int>(figures.lumaHigh, row[x * step]);
                }
            }
            std::printf("  picture: %s %dx%d, line %d bytes\n", av_get_pix_fmt_name(picture->format),
                        picture->width, picture->height, picture->linesize[0]);
            if (!savePath.empty())
                SavePpm(*picture, savePath);
        }
    }
    // The time actually spent, which is shorter than asked when an error ended the loop early.
    figures.seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (!ages.empty()) {
        std::sort(ages.begin(), ages.end());
        // Ages and frames grow together, so a non-empty list also keeps the division by frames off
        // zero; with 4 sorted ages, index 2 is taken as the median.
        figures.ageMedianMs = ages[ages.size() / 2];
        figures.cpuMsPerFrame = (CpuSeconds() - cpuStart) * 1000.0 / double(figures.frames);
    }
    return figures;
}

void Print(const Figures& figures)
{
    // The floor of 1e-9 s keeps the rate finite when no time passed.
    std::printf("  %ld frames in %.1f s: %.1f fps, %ld pictures, frame age at Grab median %.3f ms, "
                "CPU %.2f ms per frame, first picture luma %d..%d\n",
                figures.frames, figures.seconds, double(figures.frames) / std::max(figures.seconds, 1e-9),
                figures.pictures, figures.ageMedianMs, figures.cpuMsPerFrame, figures.lumaLow,
                figures.lumaHigh);
}

OpenRequest Request(double seconds)
{
    OpenRequest request;
    // The open deadline counts from the moment of the call, so each Open gets its full allowance.
    request.deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    return request;
}

} // namespace

int main(int argc, char** argv)
{
    double seconds = 3.0;
    std::string fault;
    std::string saveFolder;
    // Anything that is not a known option with a value after it is read as the seconds; atof gives
    // 0 for a non-number, such as a trailing "--save", and Stream then ends at once.
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc)
            fault = argv[++i];
        else if (std::strcmp(argv[i], "--save") == 0 && i + 1 < argc)
            saveFolder = argv[++i];
        else
            seconds = std::atof(argv[i]);
    }
    V4l2Io& io = CurrentV4l2Io();
    const std::vector<V4l2Node> nodes = EnumerateV4l2Nodes(io);
    std::printf("%zu capture nodes\n", nodes.size());
    int failures = 0;
    for (const V4l2Node& node : nodes) {
        std::printf("%s \"%s\" %s\n", node.path.c_str(), node.name.c_str(), node.busInfo.c_str());
        const Clock::time_point opening = Clock::now();
        auto source = V4l2Source::Open(io, node, Request(5.0));
        if (!source) {
            std::printf("  did not open\n");
            ++failures;
            continue;
        }
        std::printf("  opened in %.1f ms: %s, %d buffers\n", Ms(Clock::now() - opening),
                    source->Mode().Describe().c_str(), source->BufferCount());
        // The file name is the node's last path part: "/dev/video0" is saved as FOLDER/video0.ppm.
        const std::string name = node.path.substr(node.path.find_last_of('/') + 1);
        const Figures figures =
            Stream(*source, seconds, saveFolder.empty() ? "" : saveFolder + "/" + name + ".ppm");
        Print(figures);
        // A camera that opened but gave no picture also counts as failed.
        failures += figures.pictures == 0;
    }
    if (fault.empty() || nodes.empty())
        return failures ? 1 : 0;

    const V4l2Node& node = nodes.front();
    std::printf("fault \"%s\" on %s\n", fault.c_str(), node.path.c_str());
    auto source = V4l2Source::Open(io, node, Request(5.0));
    // The first camera is opened afresh and must stream for a second before the fault is set.
    if (!source || Stream(*source, 1.0).frames == 0) {
        std::printf("  no frames before the fault\n");
        return 1;
    }
    // Both prefixes are lower case, as PressControl's matching needs.
    if (!PressControl(io, node.path, fault == "fatal" ? "inject fatal streaming error" : "disconnect"))
        return 1;
    const Clock::time_point pressed = Clock::now();
    CaptureSource::GrabResult result;
    // Grab is repeated while frames still come, for about 3 s after the press at most; result ends
    // as the first other answer, or Frame if frames kept coming.
    do
        result = source->Grab(Clock::now() + std::chrono::seconds(3));
    while (result == CaptureSource::GrabResult::Frame && Clock::now() - pressed < std::chrono::seconds(3));
    std::printf("  Grab after the fault: %s after %.1f ms\n", ResultName(result), Ms(Clock::now() - pressed));
    // The source is destroyed before any new open, and the reopening time counts from this close.
    source.reset();
    const Clock::time_point closed = Clock::now();
    int tries = 0;
    // Opens are retried every 100 ms for up to 10 s, each with its own 2 s deadline.
    while (!source && Clock::now() - closed < std::chrono::seconds(10)) {
        ++tries;
        source = V4l2Source::Open(io, node, Request(2.0));
        if (!source)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (!source) {
        std::printf("  did not open again within 10 s (%d tries)\n", tries);
        return 1;
    }
    std::printf("  open again after %.1f ms (%d tries) at %s: %s\n", Ms(Clock::now() - closed), tries,
                source->OpenedNode().path.c_str(), source->Mode().Describe().c_str());
    const Figures after = Stream(*source, seconds);
    Print(after);
    // Success needs new pictures after reopening and a DeviceError from Grab; then the exit code
    // is the count of earlier camera failures, otherwise 1.
    return after.pictures > 0 && result == CaptureSource::GrabResult::DeviceError ? failures : 1;
}
