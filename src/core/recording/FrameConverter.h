#pragma once

#include "capture/Picture.h"

#include <opencv2/core/mat.hpp>

struct AVFrame;
struct SwsContext;

// Where a picture of some aspect ratio sits inside the recording frame.
struct FitRect
{
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
};

// Largest rectangle of the given display aspect (width / height) centred in
// width x height, on even coordinates so that 4:2:0 chroma lines up. Within a
// pixel or two of the whole frame it is the whole frame (no hairline bars).
FitRect FitIntoFrame(double aspect, int width, int height);

// Turns whatever a camera delivers into the recording's picture: YUV 4:2:0 at
// the frame's size, scaled at the picture's own aspect ratio and letterboxed
// (black bars), never stretched. One conversion per frame, straight from the
// camera's format.
class FrameConverter
{
  public:
    FrameConverter() = default;
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // frame: YUV420P with its size set and buffers allocated.
    bool Convert(const Picture& picture, AVFrame* frame);

  private:
    SwsContext* m_sws = nullptr;
    // What m_sws was made for, to set the colour range only when it changes.
    AVPixelFormat m_format = AV_PIX_FMT_NONE;
    int m_srcWidth = 0;
    int m_srcHeight = 0;
    int m_dstWidth = 0;
    int m_dstHeight = 0;
    bool m_fullRange = false;
};

// Scales the recording's YUV 4:2:0 picture into other formats: the preview
// (BGRA, 32 bits per pixel, any size) and the snapshot (BGR, full size).
class PictureScaler
{
  public:
    PictureScaler() = default;
    ~PictureScaler();
    PictureScaler(const PictureScaler&) = delete;
    PictureScaler& operator=(const PictureScaler&) = delete;

    bool ToBgra(const AVFrame* yuv, int width, int height, uint8_t* pixels, int bytesPerLine);
    bool ToBgr(const AVFrame* yuv, cv::Mat& bgr);

  private:
    bool Scale(const AVFrame* yuv, int width, int height, AVPixelFormat format, uint8_t* pixels,
               int bytesPerLine);
    SwsContext* m_sws = nullptr;
};

// A swscale context converting between the given colour ranges (full: 0-255
// luma, as JPEG; else 16-235). The ranges are set before the context is made:
// set afterwards, swscale's plain copy for same-size YUV would ignore them.
SwsContext* CreateScaler(int srcWidth, int srcHeight, AVPixelFormat srcFormat, bool srcFullRange, int dstWidth,
                         int dstHeight, AVPixelFormat dstFormat, bool dstFullRange, int flags);

// Makes frame a writable YUV420P picture of width x height whose content may
// be overwritten: its buffers are replaced when someone else (an encoder)
// still holds them, without copying what they held.
bool PrepareWritableFrame(AVFrame* frame, int width, int height);
