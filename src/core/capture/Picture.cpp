/*
 * Wraps a decoded AVFrame as a Picture without copying its planes, and tells which pixel formats
 * carry the luma alone in the first plane.
 */
#include "capture/Picture.h"

extern "C" {
#include <libavutil/frame.h>
}

Picture PictureOf(const AVFrame& frame)
{
    Picture picture;
    picture.format = AVPixelFormat(frame.format);
    picture.width = frame.width;
    picture.height = frame.height;
    for (int i = 0; i < 4; ++i) {
        picture.data[i] = frame.data[i];
        picture.linesize[i] = frame.linesize[i];
    }
    // An unset or invalid aspect such as 0/1 leaves the 1:1 default.
    if (frame.sample_aspect_ratio.num > 0 && frame.sample_aspect_ratio.den > 0)
        picture.sampleAspect = frame.sample_aspect_ratio;
    // libav marks full-range luma as JPEG range.
    picture.fullRange = frame.color_range == AVCOL_RANGE_JPEG;
    return picture;
}

bool Picture::LumaFirst() const
{
    switch (format) {
    case AV_PIX_FMT_YUV420P:
    case AV_PIX_FMT_YUVJ420P:
    case AV_PIX_FMT_YUV422P:
    case AV_PIX_FMT_YUVJ422P:
    case AV_PIX_FMT_YUV444P:
    case AV_PIX_FMT_YUVJ444P:
    case AV_PIX_FMT_NV12:
    case AV_PIX_FMT_NV21:
    case AV_PIX_FMT_GRAY8:
        return true;
    default:
        return false;
    }
}
