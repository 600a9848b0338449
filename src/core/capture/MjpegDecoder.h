#pragma once

#include "capture/Picture.h"

#include <cstddef>
#include <cstdint>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;

// Decodes the JPEG pictures a webcam sends one by one, also those without
// Huffman tables (the standard ones are meant then). One thread: a camera's
// frames are decoded on its own thread, and only those that are kept.
class MjpegDecoder
{
  public:
    MjpegDecoder();
    ~MjpegDecoder();
    MjpegDecoder(const MjpegDecoder&) = delete;
    MjpegDecoder& operator=(const MjpegDecoder&) = delete;

    bool IsReady() const { return m_context && m_frame && m_packet; }
    // The decoded picture, valid until the next Decode; nullptr when the bytes
    // are no picture.
    const Picture* Decode(const uint8_t* data, size_t sizeBytes);

  private:
    AVCodecContext* m_context = nullptr;
    AVFrame* m_frame = nullptr;
    AVPacket* m_packet = nullptr;
    Picture m_picture;
};
