/*
 * Wraps one single-threaded libavcodec MJPEG decoder. The constructor opens it once, and each
 * Decode copies the compressed bytes into a padded packet, sends it and takes exactly one frame
 * back. The resulting Picture only borrows the frame's planes. If any constructor step fails,
 * IsReady stays false and Decode returns nullptr.
 */
#include "capture/MjpegDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#include <cstdint>
#include <cstring>

MjpegDecoder::MjpegDecoder()
{
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    if (!codec)
        return;
    m_context = avcodec_alloc_context3(codec);
    if (!m_context)
        return;
    m_context->thread_count = 1;
    // On failure the context is freed and the frame and packet are never allocated, so IsReady
    // reports false.
    if (avcodec_open2(m_context, codec, nullptr) < 0) {
        avcodec_free_context(&m_context);
        return;
    }
    m_frame = av_frame_alloc();
    m_packet = av_packet_alloc();
}

MjpegDecoder::~MjpegDecoder()
{
    av_packet_free(&m_packet);
    av_frame_free(&m_frame);
    avcodec_free_context(&m_context);
}

const Picture* MjpegDecoder::Decode(const uint8_t* data, size_t sizeBytes)
{
    // The bound keeps int(sizeBytes) plus the padding av_new_packet adds within int range.
    if (!IsReady() || !data || sizeBytes == 0 || sizeBytes > size_t(INT32_MAX - AV_INPUT_BUFFER_PADDING_SIZE))
        return nullptr;
    // One copy into a padded packet the decoder may read a little past.
    av_packet_unref(m_packet);
    if (av_new_packet(m_packet, int(sizeBytes)) < 0)
        return nullptr;
    std::memcpy(m_packet->data, data, sizeBytes);
    av_frame_unref(m_frame);
    if (avcodec_send_packet(m_context, m_packet) < 0 || avcodec_receive_frame(m_context, m_frame) < 0)
        return nullptr;
    if (m_frame->width <= 0 || m_frame->height <= 0 || !m_frame->data[0])
        return nullptr;
    // Reset first so no field from the last picture lingers. The plane pointers belong to m_frame,
    // which the next Decode unrefs at its start.
    m_picture = Picture{};
    m_picture.format = AVPixelFormat(m_frame->format);
    m_picture.width = m_frame->width;
    m_picture.height = m_frame->height;
    for (int plane = 0; plane < 4; ++plane) {
        m_picture.data[plane] = m_frame->data[plane];
        m_picture.linesize[plane] = m_frame->linesize[plane];
    }
    m_picture.fullRange = m_frame->color_range == AVCOL_RANGE_JPEG;
    return &m_picture;
}
