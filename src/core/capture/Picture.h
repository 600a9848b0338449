#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
#include <libavutil/rational.h>
}

#include <cstdint>

struct AVFrame;

// A decoded picture as a source delivers it: planes in any pixel format that
// libswscale converts (BGR24 from the synthetic camera, YUYV from a webcam,
// YUV 4:2:x from a decoder). It only points at memory the source owns and stays
// valid until the source's next Grab.
struct Picture
{
    AVPixelFormat format = AV_PIX_FMT_NONE;
    int width = 0;
    int height = 0;
    const uint8_t* data[4] = {nullptr, nullptr, nullptr, nullptr};
    int linesize[4] = {0, 0, 0, 0};
    // Shape of one pixel; 1:1 for nearly every camera, other for anamorphic
    // network streams (720x576 shown as 16:9, say). 0/1 counts as 1:1.
    AVRational sampleAspect{1, 1};
    // Full-range (0-255) luma in a format that does not say so itself, as
    // decoded JPEG pictures often are.
    bool fullRange = false;

    bool IsValid() const { return format != AV_PIX_FMT_NONE && width > 0 && height > 0 && data[0]; }
    // Whether the first plane is the luma on its own (planar YUV, NV12, grey),
    // which motion detection can take as it is.
    bool LumaFirst() const;
    // Width / height as the picture is meant to be seen.
    double DisplayAspect() const
    {
        const double pixel =
            sampleAspect.num > 0 && sampleAspect.den > 0 ? double(sampleAspect.num) / sampleAspect.den : 1.0;
        return height > 0 ? width * pixel / height : 0.0;
    }
};

// The picture a decoder gave, pointing at the frame's planes.
Picture PictureOf(const AVFrame& frame);
