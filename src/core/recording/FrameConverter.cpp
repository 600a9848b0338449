/*
 * Turns camera pictures into letterboxed YUV 4:2:0 recording frames, and recording frames into
 * BGRA or BGR. FitIntoFrame picks the even-aligned picture rectangle. FrameConverter::Convert
 * rebuilds its swscale context only when the source format, size, range or target rectangle
 * changes, paints the bars, then scales into the rectangle. PictureScaler relies on
 * sws_getCachedContext for the same reuse. PrepareWritableFrame keeps or replaces a frame's
 * buffers before Convert writes into them.
 */
#include "recording/FrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace {

// Black in limited-range YUV.
constexpr uint8_t kBlackLuma = 16;
// Cb and Cr at 128 carry no colour, so with luma 16 the bars come out black.
constexpr uint8_t kNeutralChroma = 128;

int EvenDown(double value)
{
    // Rounds down to an even number: 7.9 gives 6, 9 gives 8.
    return int(std::floor(value / 2.0)) * 2;
}

void FillRect(AVFrame* frame, int x, int y, int width, int height)
{
    // A zero-width bar, as when the picture fills the frame, paints nothing.
    if (width <= 0 || height <= 0)
        return;
    for (int row = y; row < y + height; ++row)
        std::memset(frame->data[0] + size_t(row) * frame->linesize[0] + x, kBlackLuma, size_t(width));
    // Chroma planes are half size both ways. For y=60 and height=360 the rows are 30 to 209, which
    // needs the even coordinates FitIntoFrame gives.
    for (int plane = 1; plane <= 2; ++plane)
        for (int row = y / 2; row < (y + height) / 2; ++row)
            std::memset(frame->data[plane] + size_t(row) * frame->linesize[plane] + x / 2, kNeutralChroma,
                        size_t(width / 2));
}

// The deprecated "J" formats are the plain layouts with full-range values.
// swscale keeps its context for the plain one, so naming the J format would
// make it build a new context for every frame.
AVPixelFormat WithoutFullRangeName(AVPixelFormat format, bool& fullRange)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
        fullRange = true;
        return AV_PIX_FMT_YUV420P;
    case AV_PIX_FMT_YUVJ422P:
        fullRange = true;
        return AV_PIX_FMT_YUV422P;
    case AV_PIX_FMT_YUVJ444P:
        fullRange = true;
        return AV_PIX_FMT_YUV444P;
    case AV_PIX_FMT_YUVJ440P:
        fullRange = true;
        return AV_PIX_FMT_YUV440P;
    case AV_PIX_FMT_YUVJ411P:
        fullRange = true;
        return AV_PIX_FMT_YUV411P;
    default:
        // Other formats pass through, and fullRange keeps the value the caller set.
        return format;
    }
}

} // namespace

SwsContext* CreateScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, bool srcFullRange, int dstWidth,
                         int dstHeight, AVPixelFormat dstFormat, bool dstFullRange, int flags)
{
    SwsContext* sws = sws_alloc_context();
    if (!sws)
        return nullptr;
    // Short-circuits at the first option that fails, and the context is then freed below.
    const bool set = av_opt_set_int(sws, "srcw", srcWidth, 0) >= 0 && av_opt_set_int(sws, "srch", srcHeight, 0) >= 0 &&
                     av_opt_set_int(sws, "src_format", srcFormat, 0) >= 0 &&
                     av_opt_set_int(sws, "dstw", dstWidth, 0) >= 0 && av_opt_set_int(sws, "dsth", dstHeight, 0) >= 0 &&
                     av_opt_set_int(sws, "dst_format", dstFormat, 0) >= 0 &&
                     av_opt_set_int(sws, "sws_flags", flags, 0) >= 0 &&
                     av_opt_set_int(sws, "src_range", srcFullRange ? 1 : 0, 0) >= 0 &&
                     av_opt_set_int(sws, "dst_range", dstFullRange ? 1 : 0, 0) >= 0;
    if (!set || sws_init_context(sws, nullptr, nullptr) < 0) {
        sws_freeContext(sws);
        return nullptr;
    }
    return sws;
}

FitRect FitIntoFrame(double aspect, int width, int height)
{
    FitRect fit{0, 0, width, height};
    // The negated test also catches a NaN aspect; all these cases return the whole frame.
    if (!(aspect > 0.0) || width <= 0 || height <= 0)
        return fit;
    const double frameAspect = double(width) / height;
    if (aspect > frameAspect) {
        // Picture wider than the frame gives full width with bars above and below. For 16:9 in
        // 640x480: EvenDown(360+1)=360, y=60. The +1 keeps 359.9 from falling to 358.
        fit.height = EvenDown(width / aspect + 1.0);
        // For example 478 of 480 rows becomes the full 480.
        if (height - fit.height <= 2)
            fit.height = height;
        fit.y = EvenDown((height - fit.height) / 2.0);
    } else {
        // For 4:3 in 640x360: EvenDown(480+1)=480 wide, x=80.
        fit.width = EvenDown(height * aspect + 1.0);
        if (width - fit.width <= 2)
            fit.width = width;
        fit.x = EvenDown((width - fit.width) / 2.0);
    }
    // Keeps a valid 2x2 minimum for swscale.
    fit.width = std::max(2, fit.width);
    fit.height = std::max(2, fit.height);
    return fit;
}

FrameConverter::~FrameConverter()
{
    sws_freeContext(m_sws);
}

bool FrameConverter::Convert(const Picture& picture, AVFrame* frame)
{
    if (!picture.IsValid() || !frame || frame->format != AV_PIX_FMT_YUV420P)
        return false;
    const FitRect fit = FitIntoFrame(picture.DisplayAspect(), frame->width, frame->height);
    bool fullRange = picture.fullRange;
    const AVPixelFormat format = WithoutFullRangeName(picture.format, fullRange);
    // Compares against what the cached context was built for; a new target rectangle counts as a
    // change too.
    const bool changed = !m_sws || m_format != format || m_srcWidth != picture.width ||
                         m_srcHeight != picture.height || m_dstWidth != fit.width || m_dstHeight != fit.height ||
                         m_fullRange != fullRange;
    if (changed) {
        // A new shape of picture: a new context.
        sws_freeContext(m_sws);
        m_sws = CreateScaler(picture.width, picture.height, format, fullRange, fit.width, fit.height,
                             AV_PIX_FMT_YUV420P, false, SWS_BILINEAR);
    }
    if (!m_sws)
        return false;
    // The cache is updated only after a successful build. After a failed build m_sws is null, so
    // the next call tries again.
    if (changed) {
        m_format = format;
        m_srcWidth = picture.width;
        m_srcHeight = picture.height;
        m_dstWidth = fit.width;
        m_dstHeight = fit.height;
        m_fullRange = fullRange;
    }

    // Bars first, then the picture into the rectangle between them.
    FillRect(frame, 0, 0, frame->width, fit.y);
    FillRect(frame, 0, fit.y + fit.height, frame->width, frame->height - fit.y - fit.height);
    FillRect(frame, 0, fit.y, fit.x, fit.height);
    FillRect(frame, fit.x + fit.width, fit.y, frame->width - fit.x - fit.width, fit.height);
    // Points each plane at the rectangle's corner, with chroma offsets halved.
    uint8_t* dst[4] = {frame->data[0] + size_t(fit.y) * frame->linesize[0] + fit.x,
                       frame->data[1] + size_t(fit.y / 2) * frame->linesize[1] + fit.x / 2,
                       frame->data[2] + size_t(fit.y / 2) * frame->linesize[2] + fit.x / 2, nullptr};
    const int dstStride[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], 0};
    // sws_scale returns the height it wrote; zero or less is failure.
    return sws_scale(m_sws, picture.data, picture.linesize, 0, picture.height, dst, dstStride) > 0;
}

PictureScaler::~PictureScaler()
{
    sws_freeContext(m_sws);
}

bool PictureScaler::Scale(const AVFrame* yuv, int width, int height, AVPixelFormat format, uint8_t* pixels,
                          int bytesPerLine)
{
    if (!yuv || yuv->format != AV_PIX_FMT_YUV420P || width < 1 || height < 1 || !pixels)
        return false;
    m_sws = sws_getCachedContext(m_sws, yuv->width, yuv->height, AV_PIX_FMT_YUV420P, width, height, format,
                                 SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws)
        return false;
    // BGRA and BGR24 are packed, so only the first plane is used.
    uint8_t* dst[4] = {pixels, nullptr, nullptr, nullptr};
    const int dstStride[4] = {bytesPerLine, 0, 0, 0};
    return sws_scale(m_sws, yuv->data, yuv->linesize, 0, yuv->height, dst, dstStride) > 0;
}

bool PictureScaler::ToBgra(const AVFrame* yuv, int width, int height, uint8_t* pixels, int bytesPerLine)
{
    return Scale(yuv, width, height, AV_PIX_FMT_BGRA, pixels, bytesPerLine);
}

bool PictureScaler::ToBgr(const AVFrame* yuv, cv::Mat& bgr)
{
    if (!yuv)
        return false;
    // cv::Mat::create reallocates only when the size or type differs.
    bgr.create(yuv->height, yuv->width, CV_8UC3);
    return Scale(yuv, yuv->width, yuv->height, AV_PIX_FMT_BGR24, bgr.data, int(bgr.step[0]));
}

bool PrepareWritableFrame(AVFrame* frame, int width, int height)
{
    // Kept as is only when already matching and held by no one else.
    if (frame->format == AV_PIX_FMT_YUV420P && frame->width == width && frame->height == height &&
        frame->buf[0] && av_frame_is_writable(frame))
        return true;
    // Drops only this frame's reference; another holder keeps the old data. The new buffer's
    // content is undefined, which is why Convert paints every pixel.
    av_frame_unref(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    return av_frame_get_buffer(frame, 0) >= 0;
}
