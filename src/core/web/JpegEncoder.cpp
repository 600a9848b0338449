/*
 * Turns decoded FFmpeg frames into JPEG bytes. Encode fits the picture into the box with FitSize,
 * then Prepare rebuilds the MJPEG encoder, the scaler and the scaled frame only when the source
 * size, the source format or the output size has changed. Each picture is then scaled, converted
 * to full-range YUV and encoded as one packet. The encoder, scaler and frame live from one call to
 * the next and are freed in the destructor.
 */
#include "web/JpegEncoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}

#include <algorithm>

namespace {

// Quantiser scale of live and played-back pictures: 5 keeps a 320 x 240
// picture near 12 KB with no visible blocks at viewing size.
constexpr int kQuality = 5;
// The smallest side FitSize gives, for any box or picture.
constexpr int kMinSide = 16;

} // namespace

JpegEncoder::~JpegEncoder()
{
    avcodec_free_context(&m_encoder);
    sws_freeContext(m_scaler);
    av_frame_free(&m_scaled);
}

void JpegEncoder::FitSize(int width, int height, int boxWidth, int boxHeight, int& outWidth, int& outHeight)
{
    // A side not given, or larger than the picture's, becomes the picture's own side, so the
    // picture is never enlarged.
    if (boxWidth <= 0 || boxWidth > width)
        boxWidth = width;
    if (boxHeight <= 0 || boxHeight > height)
        boxHeight = height;
    // Scale by the tighter of the two sides, so the whole picture fits.
    if (int64_t(boxWidth) * height <= int64_t(boxHeight) * width) {
        outWidth = boxWidth;
        outHeight = int(int64_t(height) * boxWidth / std::max(width, 1));
    } else {
        outHeight = boxHeight;
        outWidth = int(int64_t(width) * boxHeight / std::max(height, 1));
    }
    // Odd sides are rounded down to even, as 4:2:0 halves the chroma planes; 9 x 7 would become 16
    // x 16.
    outWidth = std::max(kMinSide, outWidth & ~1);
    outHeight = std::max(kMinSide, outHeight & ~1);
}

bool JpegEncoder::Prepare(const AVFrame* picture, int width, int height)
{
    const bool sameSource = m_sourceWidth == picture->width && m_sourceHeight == picture->height &&
                            m_sourceFormat == picture->format;
    // Fast path: same source and same output size reuse everything built before.
    if (m_encoder && sameSource && m_encoder->width == width && m_encoder->height == height)
        return true;
    avcodec_free_context(&m_encoder);
    sws_freeContext(m_scaler);
    m_scaler = nullptr;
    av_frame_free(&m_scaled);
    // The source fields are cleared so that a failure below makes the next call rebuild rather
    // than reuse a half-built state.
    m_sourceWidth = m_sourceHeight = 0;

    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec || !(m_encoder = avcodec_alloc_context3(codec)))
        return false;
    m_encoder->width = width;
    m_encoder->height = height;
    m_encoder->pix_fmt = AV_PIX_FMT_YUVJ420P;
    m_encoder->color_range = AVCOL_RANGE_JPEG;
    m_encoder->time_base = AVRational{1, 25};
    // A fixed quantiser of kQuality takes the place of a bitrate target.
    m_encoder->flags |= AV_CODEC_FLAG_QSCALE;
    m_encoder->global_quality = FF_QP2LAMBDA * kQuality;
    m_encoder->thread_count = 1;
    if (avcodec_open2(m_encoder, codec, nullptr) < 0) {
        avcodec_free_context(&m_encoder);
        return false;
    }
    m_scaled = av_frame_alloc();
    if (!m_scaled)
        return false;
    m_scaled->format = AV_PIX_FMT_YUVJ420P;
    m_scaled->width = width;
    m_scaled->height = height;
    if (av_frame_get_buffer(m_scaled, 0) < 0)
        return false;

    const auto format = AVPixelFormat(picture->format);
    m_scaler = sws_getContext(picture->width, picture->height, format, width, height, AV_PIX_FMT_YUV420P,
                              SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!m_scaler)
        return false;
    // The recording's limited-range YUV (or whatever the source is) goes to
    // JPEG's full range on the way, as a viewer expects.
    const int* table = sws_getCoefficients(SWS_CS_DEFAULT);
    const bool sourceFull =
        picture->color_range == AVCOL_RANGE_JPEG || format == AV_PIX_FMT_YUVJ420P ||
        format == AV_PIX_FMT_YUVJ422P || format == AV_PIX_FMT_YUVJ444P ||
        (av_pix_fmt_desc_get(format) && (av_pix_fmt_desc_get(format)->flags & AV_PIX_FMT_FLAG_RGB));
    // Source range from sourceFull, output full range; brightness 0, and contrast and saturation
    // at 1 << 16, 1.0 in 16.16 fixed point, so they are unchanged.
    sws_setColorspaceDetails(m_scaler, table, sourceFull ? 1 : 0, table, 1, 0, 1 << 16, 1 << 16);
    m_sourceWidth = picture->width;
    m_sourceHeight = picture->height;
    m_sourceFormat = picture->format;
    return true;
}

bool JpegEncoder::Encode(const AVFrame* picture, int boxWidth, int boxHeight, std::string& jpeg)
{
    if (!picture || picture->width <= 0 || picture->height <= 0 || !picture->data[0])
        return false;
    int width = 0;
    int height = 0;
    FitSize(picture->width, picture->height, boxWidth, boxHeight, width, height);
    if (!Prepare(picture, width, height))
        return false;
    // The scaled frame's buffer must not be shared before sws_scale overwrites it.
    if (av_frame_make_writable(m_scaled) < 0)
        return false;
    sws_scale(m_scaler, picture->data, picture->linesize, 0, picture->height, m_scaled->data,
              m_scaled->linesize);
    m_scaled->quality = m_encoder->global_quality;
    m_scaled->pts = m_nextPts++;
    AVPacket* packet = av_packet_alloc();
    // One frame sent must give one packet back at once; when it does not, jpeg is left unchanged
    // and false is returned.
    const bool encoded = packet && avcodec_send_frame(m_encoder, m_scaled) >= 0 &&
                         avcodec_receive_packet(m_encoder, packet) >= 0;
    if (encoded)
        jpeg.assign(reinterpret_cast<const char*>(packet->data), size_t(packet->size));
    av_packet_free(&packet);
    return encoded;
}
