#pragma once

#include <string>

struct AVCodecContext;
struct AVFrame;
struct SwsContext;

// Encodes pictures as JPEG at a requested size with FFmpeg's own encoder (no
// image library is loaded for it). The picture is fitted into the box at its
// own aspect ratio and never enlarged. One encoder per viewer: it keeps its
// scaler and buffers from one picture to the next.
class JpegEncoder
{
  public:
    JpegEncoder() = default;
    ~JpegEncoder();
    JpegEncoder(const JpegEncoder&) = delete;
    JpegEncoder& operator=(const JpegEncoder&) = delete;

    // boxWidth/boxHeight <= 0: the picture's own size. False when picture is
    // null or cannot be converted or encoded.
    bool Encode(const AVFrame* picture, int boxWidth, int boxHeight, std::string& jpeg);

    // The size Encode gives a width x height picture in that box: even, at
    // least 16 x 16, no larger than the picture.
    static void FitSize(int width, int height, int boxWidth, int boxHeight, int& outWidth, int& outHeight);

  private:
    bool Prepare(const AVFrame* picture, int width, int height);

    AVCodecContext* m_encoder = nullptr;
    SwsContext* m_scaler = nullptr;
    AVFrame* m_scaled = nullptr;
    int m_sourceWidth = 0;
    int m_sourceHeight = 0;
    int m_sourceFormat = -1;
    long long m_nextPts = 0;
};
