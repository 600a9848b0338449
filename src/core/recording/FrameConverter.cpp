#include "recording/FrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <cmath>
#include <cstring>

namespace {

// Black in limited-range YUV.
constexpr uint8_t kBlackLuma = 16;
constexpr uint8_t kNeutralChroma = 128;

int EvenDown(double value)
{
    return int(std::floor(value / 2.0)) * 2;
}

void FillRect(AVFrame* frame, int x, int y, int width, int height)
{
    if (width <= 0 || height <= 0)
        return;
    for (int row = y; row < y + height; ++row)
        std::memset(frame->data[0] + size_t(row) * frame->linesize[0] + x, kBlackLuma, size_t(width));
    for (int plane = 1; plane <= 2; ++plane)
        for (int row = y / 2; row < (y + height) / 2; ++row)
            std::memset(frame->data[plane] + size_t(row) * frame->linesize[plane] + x / 2, kNeutralChroma,
                        size_t(width / 2));
}

// The picture formats that say "full range" in their name.
bool ImpliesFullRange(AVPixelFormat format)
{
    switch (format) {
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_YUVJ440P:
    case AV_PIX_FMT_YUVJ411P:
        return true;
    default:
        return false;
    }
}

} // namespace

FitRect FitIntoFrame(double aspect, int width, int height)
{
    FitRect fit{0, 0, width, height};
    if (!(aspect > 0.0) || width <= 0 || height <= 0)
        return fit;
    const double frameAspect = double(width) / height;
    if (aspect > frameAspect) {
        fit.height = EvenDown(width / aspect + 1.0);
        if (height - fit.height <= 2)
            fit.height = height;
        fit.y = EvenDown((height - fit.height) / 2.0);
    } else {
        fit.width = EvenDown(height * aspect + 1.0);
        if (width - fit.width <= 2)
            fit.width = width;
        fit.x = EvenDown((width - fit.width) / 2.0);
    }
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
    // Deprecated "J" formats are the same layouts; naming them keeps swscale
    // from warning on every frame, and their range is set explicitly below.
    const bool fullRange = picture.fullRange || ImpliesFullRange(picture.format);
    const bool changed = !m_sws || m_format != picture.format || m_srcWidth != picture.width ||
                         m_srcHeight != picture.height || m_dstWidth != fit.width || m_dstHeight != fit.height ||
                         m_fullRange != fullRange;
    m_sws = sws_getCachedContext(m_sws, picture.width, picture.height, picture.format, fit.width, fit.height,
                                 AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_sws)
        return false;
    if (changed) {
        const int* coefficients = sws_getCoefficients(SWS_CS_ITU601);
        sws_setColorspaceDetails(m_sws, coefficients, fullRange ? 1 : 0, coefficients, 0, 0, 1 << 16, 1 << 16);
        m_format = picture.format;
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
    uint8_t* dst[4] = {frame->data[0] + size_t(fit.y) * frame->linesize[0] + fit.x,
                       frame->data[1] + size_t(fit.y / 2) * frame->linesize[1] + fit.x / 2,
                       frame->data[2] + size_t(fit.y / 2) * frame->linesize[2] + fit.x / 2, nullptr};
    const int dstStride[4] = {frame->linesize[0], frame->linesize[1], frame->linesize[2], 0};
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
    bgr.create(yuv->height, yuv->width, CV_8UC3);
    return Scale(yuv, yuv->width, yuv->height, AV_PIX_FMT_BGR24, bgr.data, int(bgr.step[0]));
}

bool PrepareWritableFrame(AVFrame* frame, int width, int height)
{
    if (frame->format == AV_PIX_FMT_YUV420P && frame->width == width && frame->height == height &&
        frame->buf[0] && av_frame_is_writable(frame))
        return true;
    av_frame_unref(frame);
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = width;
    frame->height = height;
    return av_frame_get_buffer(frame, 0) >= 0;
}
