/*
 * Chooses a capture mode for an open V4L2 node and points pictures at its raw frames.
 * NegotiateV4l2Mode gathers (format, size) candidates from every readable format the node lists
 * and the sizes FrameSizes finds for each. It picks the size nearest the wish across all formats,
 * then, at that size, a format reaching the wished rate with the lowest rank in kRawFormats. It
 * sets that format, reads back what the driver really chose and asks for an interval from
 * ChooseInterval. PointAtV4l2Frame then uses the stored bytesPerLine and the format's plane layout
 * to set plane pointers into a filled buffer without copying.
 */
#include "capture/V4l2Mode.h"

#include "capture/V4l2Enumerator.h"

#include <linux/videodev2.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Plane layout of a raw format; it decides where PointAtV4l2Frame puts each plane's pointer and
// how many bytes a whole frame needs.
enum class Planes
{
    Packed,     // one plane
    Yuv420,     // Y, then Cb and Cr at half width and height
    Yvu420,     // Y, then Cr and Cb
    SemiPlanar, // Y, then interleaved chroma at half height
    Yuv422,     // Y, then Cb and Cr at half width
};

struct RawFormat
{
    uint32_t fourcc;
    AVPixelFormat av;
    // Also the minimum line stride per pixel: NegotiateV4l2Mode keeps bytesPerLine at least width
    // times this.
    int bytesPerPixel; // in the first plane
    Planes planes;
};

// Uncompressed formats read straight from the buffer, best first: 4:2:0 is
// what the writer encodes and the lightest load on a USB link; RGB costs a
// full colour conversion later.
constexpr RawFormat kRawFormats[] = {
    {V4L2_PIX_FMT_YUV420, AV_PIX_FMT_YUV420P, 1, Planes::Yuv420},
    {V4L2_PIX_FMT_YVU420, AV_PIX_FMT_YUV420P, 1, Planes::Yvu420},
    {V4L2_PIX_FMT_NV12, AV_PIX_FMT_NV12, 1, Planes::SemiPlanar},
    {V4L2_PIX_FMT_NV21, AV_PIX_FMT_NV21, 1, Planes::SemiPlanar},
    {V4L2_PIX_FMT_YUYV, AV_PIX_FMT_YUYV422, 2, Planes::Packed},
    {V4L2_PIX_FMT_UYVY, AV_PIX_FMT_UYVY422, 2, Planes::Packed},
    {V4L2_PIX_FMT_YVYU, AV_PIX_FMT_YVYU422, 2, Planes::Packed},
    {V4L2_PIX_FMT_YUV422P, AV_PIX_FMT_YUV422P, 1, Planes::Yuv422},
    {V4L2_PIX_FMT_BGR24, AV_PIX_FMT_BGR24, 3, Planes::Packed},
    {V4L2_PIX_FMT_RGB24, AV_PIX_FMT_RGB24, 3, Planes::Packed},
    {V4L2_PIX_FMT_GREY, AV_PIX_FMT_GRAY8, 1, Planes::Packed},
};
// Number of table entries, 11; it is also the rank JPEG formats get, one past the last raw format.
constexpr int kRawFormatCount = int(sizeof kRawFormats / sizeof kRawFormats[0]);
// Enumerations end at the first failure; these bound a driver that never fails.
constexpr uint32_t kMaxEnumeration = 256;

const RawFormat* FindRaw(uint32_t fourcc)
{
    // Linear search of the table; JPEG and any unlisted fourcc give nullptr.
    for (const RawFormat& raw : kRawFormats) {
        if (raw.fourcc == fourcc)
            return &raw;
    }
    return nullptr;
}

bool IsJpegFormat(uint32_t fourcc)
{
    return fourcc == V4L2_PIX_FMT_MJPEG || fourcc == V4L2_PIX_FMT_JPEG;
}

// Lower is better; JPEG after every uncompressed format; -1 when unreadable.
int FormatRank(uint32_t fourcc)
{
    // The rank is the table index: NV12 ranks 2, YUYV 4, GREY 10, MJPEG 11, any other format -1.
    for (int i = 0; i < kRawFormatCount; ++i) {
        if (kRawFormats[i].fourcc == fourcc)
            return i;
    }
    return IsJpegFormat(fourcc) ? kRawFormatCount : -1;
}

struct Size
{
    int width;
    int height;
    bool operator==(const Size& other) const { return width == other.width && height == other.height; }
};

// Log ratios, so that half and double the wished size are equally far.
double Distance(Size size, const V4l2Wish& wish)
{
    // For a 320x240 wish, 640x480 scores log 2 + log 2, about 1.386, and 160x120 scores the same,
    // so the distance alone cannot split them.
    return std::fabs(std::log(double(size.width) / wish.width)) +
           std::fabs(std::log(double(size.height) / wish.height));
}

bool HasWishedAspect(Size size, const V4l2Wish& wish)
{
    // Cross-multiplied in 64 bits so the test is exact and cannot overflow int: 640x480 against
    // 320x240 gives 640*240 == 480*320.
    return int64_t(size.width) * wish.height == int64_t(size.height) * wish.width;
}

bool Nearer(Size a, Size b, const V4l2Wish& wish)
{
    // Ordering used to pick the best size: smaller log distance, then the wished aspect, then the
    // larger area. Distances within 1e-9 count as equal so rounding does not decide. With a
    // 320x240 wish, 640x480 and 160x120 tie on distance and both have the aspect, so the larger
    // 640x480 wins.
    const double distanceA = Distance(a, wish);
    const double distanceB = Distance(b, wish);
    if (std::fabs(distanceA - distanceB) > 1e-9)
        return distanceA < distanceB;
    if (HasWishedAspect(a, wish) != HasWishedAspect(b, wish))
        return HasWishedAspect(a, wish);
    return int64_t(a.width) * a.height > int64_t(b.width) * b.height;
}

// The grid values of a range on either side of the wished value.
std::vector<int> RangeValues(uint32_t minimum, uint32_t maximum, uint32_t step, int wished)
{
    // A zero step becomes 1 so the division below cannot divide by zero, and an inverted range
    // collapses to its minimum.
    step = step ? step : 1;
    maximum = std::max(maximum, minimum);
    // Negative wishes become 0 first, then the wish is clamped into [minimum, maximum].
    const uint32_t clamped = std::min(std::max(uint32_t(std::max(wished, 0)), minimum), maximum);
    // Rounds the clamped wish down onto the grid counted from minimum; the next grid point is
    // added only when the wish lies between two points and that point is still in range. Example:
    // min 160, max 1280, step 16, wish 330 gives below 160 + 10*16 = 320 and values {320, 336}.
    const uint32_t below = minimum + (clamped - minimum) / step * step;
    std::vector<int> values{int(below)};
    if (below < clamped && below + step <= maximum)
        values.push_back(int(below + step));
    return values;
}

v4l2_format CaptureFormat(uint32_t fourcc, Size size)
{
    v4l2_format format;
    // Only type, size, fourcc and field are set; the rest stays zero for the driver to fill in.
    std::memset(&format, 0, sizeof format);
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = uint32_t(size.width);
    format.fmt.pix.height = uint32_t(size.height);
    format.fmt.pix.pixelformat = fourcc;
    // V4L2_FIELD_ANY leaves the field order to the driver.
    format.fmt.pix.field = V4L2_FIELD_ANY;
    return format;
}

std::vector<Size> FrameSizes(V4l2Io& io, int fd, uint32_t fourcc, const V4l2Wish& wish)
{
    std::vector<Size> sizes;
    for (uint32_t index = 0; index < kMaxEnumeration; ++index) {
        v4l2_frmsizeenum size;
        std::memset(&size, 0, sizeof size);
        size.index = index;
        size.pixel_format = fourcc;
        if (io.Ioctl(fd, VIDIOC_ENUM_FRAMESIZES, &size) != 0)
            break;
        if (size.type == V4L2_FRMSIZE_TYPE_DISCRETE) {
            // Discrete entries are collected one per index until the driver fails or
            // kMaxEnumeration is reached.
            sizes.push_back({int(size.discrete.width), int(size.discrete.height)});
            continue;
        }
        // Stepwise or continuous: one range, and the nearest is on its grid
        // beside the clamped wish.
        const v4l2_frmsize_stepwise& range = size.stepwise;
        const uint32_t stepWidth = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : range.step_width;
        const uint32_t stepHeight = size.type == V4L2_FRMSIZE_TYPE_CONTINUOUS ? 1 : range.step_height;
        for (int width : RangeValues(range.min_width, range.max_width, stepWidth, wish.width)) {
            for (int height : RangeValues(range.min_height, range.max_height, stepHeight, wish.height))
                sizes.push_back({width, height});
        }
        // A stepwise or continuous entry ends the enumeration; it adds at most four sizes, two
        // widths by two heights, beside the wish.
        break;
    }
    if (!sizes.empty())
        return sizes;

    // A driver that does not list its sizes: ask what it would make of the wish.
    v4l2_format trial = CaptureFormat(fourcc, {wish.width, wish.height});
    // Used only when enumeration gave nothing: the driver's TRY_FMT answer, or the wish itself
    // when that fails or reports a zero size, so the list is never empty.
    if (io.Ioctl(fd, VIDIOC_TRY_FMT, &trial) == 0 && trial.fmt.pix.width && trial.fmt.pix.height)
        sizes.push_back({int(trial.fmt.pix.width), int(trial.fmt.pix.height)});
    else
        sizes.push_back({wish.width, wish.height});
    return sizes;
}

bool Reaches(const v4l2_fract& interval, int framesPerSecond)
{
    // An interval of num/den seconds reaches fps when den >= fps * num: 1/30 reaches 25 fps (30 >=
    // 25), 1/15 does not, and a zero numerator never does. The products are 64-bit so they cannot
    // overflow.
    return interval.numerator > 0 &&
           uint64_t(interval.denominator) >= uint64_t(framesPerSecond) * interval.numerator;
}

bool Longer(const v4l2_fract& a, const v4l2_fract& b)
{
    // Compares the fractions by cross-multiplying in 64 bits: 1/15 is longer than 1/30 because
    // 1*30 > 1*15.
    return uint64_t(a.numerator) * b.denominator > uint64_t(b.numerator) * a.denominator;
}

// The interval to ask for: the slowest rate that still reaches the wished one
// (no needless load on the link and the CPU), else the fastest there is.
// 1/fps when the node lists none.
v4l2_fract ChooseInterval(V4l2Io& io, int fd, uint32_t fourcc, Size size, int framesPerSecond)
{
    // fps is clamped to at least 1 so a zero or negative rate still yields a usable fraction.
    const v4l2_fract wished{1, uint32_t(std::max(framesPerSecond, 1))};
    bool any = false;
    v4l2_fract slowestReaching{0, 0};
    v4l2_fract fastest{0, 0};
    for (uint32_t index = 0; index < kMaxEnumeration; ++index) {
        v4l2_frmivalenum interval;
        std::memset(&interval, 0, sizeof interval);
        interval.index = index;
        interval.pixel_format = fourcc;
        interval.width = size.width;
        interval.height = size.height;
        if (io.Ioctl(fd, VIDIOC_ENUM_FRAMEINTERVALS, &interval) != 0)
            break;
        // A range is answered at once from its ends: when even its fastest end is slower than
        // wished (or zero), that end (or the wish); otherwise the wish, capped at the slowest end.
        // Range 1/30 to 1/5 with a 25 fps wish returns 1/25.
        if (interval.type != V4L2_FRMIVAL_TYPE_DISCRETE) {
            const v4l2_fract& fastestThere = interval.stepwise.min;
            const v4l2_fract& slowestThere = interval.stepwise.max;
            if (fastestThere.numerator == 0 || Longer(fastestThere, wished))
                return fastestThere.numerator ? fastestThere : wished;
            return Longer(wished, slowestThere) ? slowestThere : wished;
        }
        const v4l2_fract& value = interval.discrete;
        // Fractions with a zero part are skipped and never count as found.
        if (value.numerator == 0 || value.denominator == 0)
            continue;
        // fastest keeps the shortest interval and slowestReaching the longest one that still
        // reaches fps. Intervals 1/30, 1/25 and 1/15 with a 25 fps wish give fastest 1/30 and
        // slowestReaching 1/25, since 1/15 does not reach.
        if (!any || Longer(fastest, value))
            fastest = value;
        if (Reaches(value, framesPerSecond) &&
            (slowestReaching.numerator == 0 || Longer(value, slowestReaching)))
            slowestReaching = value;
        any = true;
    }
    if (!any)
        return wished;
    // When no interval reaches the rate, the fastest one is asked for, the nearest the node
    // allows.
    return slowestReaching.numerator ? slowestReaching : fastest;
}

struct Candidate
{
    uint32_t fourcc;
    Size size;
};

} // namespace

bool V4l2Mode::IsJpeg() const
{
    return IsJpegFormat(pixelFormat);
}

std::string V4l2Mode::Describe() const
{
    // The name is the fourcc's four bytes, lowest first; trailing spaces in positions 3 down to 1
    // are cut so a short code prints without padding.
    char fourcc[5] = {char(pixelFormat & 0xff), char((pixelFormat >> 8) & 0xff),
                      char((pixelFormat >> 16) & 0xff), char((pixelFormat >> 24) & 0xff), 0};
    for (int i = 3; i > 0 && fourcc[i] == ' '; --i)
        fourcc[i] = 0;
    char text[80];
    std::snprintf(text, sizeof text, "%s %dx%d", fourcc, width, height);
    std::string description = text;
    if (intervalNum > 0 && intervalDen > 0) {
        const double fps = double(intervalDen) / intervalNum;
        // Whole rates print without decimals: 1/25 gives "25 fps", while 1001/30000 leaves a
        // remainder and prints "30.0 fps".
        std::snprintf(text, sizeof text, intervalDen % intervalNum ? " %.1f fps" : " %.0f fps", fps);
        description += text;
    }
    return description;
}

bool NegotiateV4l2Mode(V4l2Io& io, int fd, const V4l2Wish& wish, V4l2Mode& mode)
{
    std::vector<Candidate> candidates;
    for (uint32_t fourcc : V4l2CaptureFormats(io, fd)) {
        // Formats ranked -1 are skipped, so only table formats and JPEG become candidates; no
        // candidate means nothing readable.
        if (FormatRank(fourcc) < 0)
            continue;
        for (Size size : FrameSizes(io, fd, fourcc, wish))
            candidates.push_back({fourcc, size});
    }
    if (candidates.empty())
        return false;

    // The best size is chosen over all formats' sizes together, before any format is picked.
    Size best = candidates.front().size;
    for (const Candidate& candidate : candidates) {
        if (Nearer(candidate.size, best, wish))
            best = candidate.size;
    }
    // At that size: a format that reaches the wished rate (a webcam's YUYV
    // often does not at larger sizes where its MJPEG does), then the cheapest.
    uint32_t fourcc = 0;
    bool fourccReaches = false;
    for (const Candidate& candidate : candidates) {
        if (!(candidate.size == best))
            continue;
        const bool reaches = Reaches(ChooseInterval(io, fd, candidate.fourcc, best, wish.framesPerSecond),
                                     wish.framesPerSecond);
        // The first format at the best size is always taken; later ones replace it when they reach
        // the rate and it does not, or when both agree on reaching and the rank is lower. YUYV
        // reaching only 10 fps loses to MJPEG at 30 fps for a 25 fps wish, despite its better
        // rank.
        const bool better = fourcc == 0 || (reaches && !fourccReaches) ||
                            (reaches == fourccReaches && FormatRank(candidate.fourcc) < FormatRank(fourcc));
        if (better) {
            fourcc = candidate.fourcc;
            fourccReaches = reaches;
        }
    }

    v4l2_format format = CaptureFormat(fourcc, best);
    if (io.Ioctl(fd, VIDIOC_S_FMT, &format) != 0)
        return false;
    // What the driver made of it.
    std::memset(&format, 0, sizeof format);
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    if (io.Ioctl(fd, VIDIOC_G_FMT, &format) != 0)
        return false;
    const v4l2_pix_format& pix = format.fmt.pix;
    // The driver may substitute another format or size, so the mode records only what G_FMT
    // reports; an unreadable fourcc or a zero size fails.
    if (FormatRank(pix.pixelformat) < 0 || pix.width == 0 || pix.height == 0)
        return false;
    mode = V4l2Mode{};
    mode.pixelFormat = pix.pixelformat;
    mode.width = int(pix.width);
    mode.height = int(pix.height);
    mode.sizeImageBytes = pix.sizeimage;
    if (const RawFormat* raw = FindRaw(pix.pixelformat))
        mode.bytesPerLine = std::max(int(pix.bytesperline), mode.width * raw->bytesPerPixel);

    const v4l2_fract interval =
        ChooseInterval(io, fd, mode.pixelFormat, {mode.width, mode.height}, wish.framesPerSecond);
    v4l2_streamparm parm;
    std::memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    parm.parm.capture.timeperframe = interval;
    // A driver without a frame-rate setting keeps its own; that is no reason
    // to give up the camera.
    io.Ioctl(fd, VIDIOC_S_PARM, &parm);
    std::memset(&parm, 0, sizeof parm);
    parm.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    // The interval is recorded only when G_PARM succeeds; otherwise it stays 0/0.
    if (io.Ioctl(fd, VIDIOC_G_PARM, &parm) == 0) {
        mode.intervalNum = parm.parm.capture.timeperframe.numerator;
        mode.intervalDen = parm.parm.capture.timeperframe.denominator;
    }
    return true;
}

bool PointAtV4l2Frame(const V4l2Mode& mode, const uint8_t* data, size_t bytesUsed, Picture& picture)
{
    const RawFormat* raw = FindRaw(mode.pixelFormat);
    if (!raw || !data || mode.width <= 0 || mode.height <= 0)
        return false;
    picture = Picture{};
    picture.format = raw->av;
    picture.width = mode.width;
    picture.height = mode.height;
    const size_t line = size_t(mode.bytesPerLine);
    const size_t lumaBytes = line * mode.height;
    const size_t chromaLine = line / 2;
    // Chroma lines are half the luma stride and chroma rows are rounded up for odd heights. For
    // 320x240 YUV420 with a 320-byte line: luma 76800, each chroma plane 160*120 = 19200, 115200
    // bytes in all.
    const size_t chromaRows = size_t(mode.height + 1) / 2;
    picture.data[0] = data;
    picture.linesize[0] = int(line);
    size_t neededBytes = lumaBytes;
    switch (raw->planes) {
    case Planes::Packed:
        break;
    case Planes::Yuv420:
    case Planes::Yvu420: {
        const uint8_t* first = data + lumaBytes;
        const uint8_t* second = first + chromaLine * chromaRows;
        const bool cbFirst = raw->planes == Planes::Yuv420;
        picture.data[1] = cbFirst ? first : second;
        picture.data[2] = cbFirst ? second : first;
        picture.linesize[1] = picture.linesize[2] = int(chromaLine);
        neededBytes += 2 * chromaLine * chromaRows;
        break;
    }
    // NV12 and NV21 share one interleaved chroma plane with the full luma stride and half the
    // rows.
    case Planes::SemiPlanar:
        picture.data[1] = data + lumaBytes;
        picture.linesize[1] = int(line);
        neededBytes += line * chromaRows;
        break;
    // Planar 4:2:2 chroma has half-width lines and every row: 320x240 needs 76800 + 2*160*240 =
    // 153600 bytes.
    case Planes::Yuv422:
        picture.data[1] = data + lumaBytes;
        picture.data[2] = data + lumaBytes + chromaLine * mode.height;
        picture.linesize[1] = picture.linesize[2] = int(chromaLine);
        neededBytes += 2 * chromaLine * mode.height;
        break;
    }
    // picture is filled even when this returns false for a short buffer.
    return bytesUsed >= neededBytes;
}
