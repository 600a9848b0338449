/*
 * Encodes one YUV420P picture as a JPEG file with FFmpeg's MJPEG encoder. Save checks the picture
 * and calls Prepare, which builds the encoder, a full-range frame and a range-stretching scaler
 * for the picture's size, or keeps the ones it has when the size matches. Save then converts the
 * picture into that frame, encodes it into a single packet and writes the packet's bytes to the
 * path. The three objects persist across calls and are freed by the destructor.
 */
#include "recording/SnapshotWriter.h"

#include "recording/FrameConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

#include <cstdio>

namespace {

// JPEG quantiser scale: 2 is about the quality 95 that photo tools default to.
constexpr int kJpegQuality = 2;

} // namespace

SnapshotWriter::~SnapshotWriter()
{
    avcodec_free_context(&m_encoder);
    sws_freeContext(m_toFullRange);
    av_frame_free(&m_full);
}

bool SnapshotWriter::Prepare(int width, int height)
{
    // A second 640 x 480 picture after a first one returns here at once; a new size rebuilds the
    // encoder, frame and scaler.
    if (m_encoder && m_encoder->width == width && m_encoder->height == height)
        return true;
    avcodec_free_context(&m_encoder);
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_MJPEG);
    if (!codec || !(m_encoder = avcodec_alloc_context3(codec)))
        return false;
    m_encoder->width = width;
    m_encoder->height = height;
    m_encoder->pix_fmt = AV_PIX_FMT_YUVJ420P; // JPEG's own full range
    m_encoder->color_range = AVCOL_RANGE_JPEG;
    m_encoder->time_base = AVRational{1, 25};
    m_encoder->flags |= AV_CODEC_FLAG_QSCALE;
    // With the QSCALE flag set, this fixes the quantiser at kJpegQuality, so no bitrate is
    // targeted.
    m_encoder->global_quality = FF_QP2LAMBDA * kJpegQuality;
    m_encoder->thread_count = 1;
    if (avcodec_open2(m_encoder, codec, nullptr) < 0) {
        avcodec_free_context(&m_encoder);
        return false;
    }
    av_frame_free(&m_full);
    m_full = av_frame_alloc();
    if (!m_full)
        return false;
    m_full->format = AV_PIX_FMT_YUVJ420P;
    m_full->width = width;
    m_full->height = height;
    if (av_frame_get_buffer(m_full, 0) < 0)
        return false;
    sws_freeContext(m_toFullRange);
    // The recording's limited-range picture, stretched to JPEG's full range.
    m_toFullRange = CreateScaler(width, height, AV_PIX_FMT_YUV420P, false, width, height, AV_PIX_FMT_YUV420P, true,
                                 SWS_POINT);
    return m_toFullRange != nullptr;
}

bool SnapshotWriter::Save(const AVFrame* picture, const std::string& path)
{
    if (!picture || picture->format != AV_PIX_FMT_YUV420P || !Prepare(picture->width, picture->height))
        return false;
    sws_scale(m_toFullRange, picture->data, picture->linesize, 0, picture->height, m_full->data,
              m_full->linesize);
    // The encoder reads the quantiser from each frame's quality under QSCALE, so the frame carries
    // the same value.
    m_full->quality = m_encoder->global_quality;
    m_full->pts = 0;
    AVPacket* packet = av_packet_alloc();
    // The packet is fetched straight after the frame is sent; if sending or receiving fails, saved
    // is false and nothing is written.
    bool saved = packet && avcodec_send_frame(m_encoder, m_full) >= 0 &&
                 avcodec_receive_packet(m_encoder, packet) >= 0;
    if (saved) {
        FILE* file = std::fopen(path.c_str(), "wb");
        saved = file && std::fwrite(packet->data, 1, size_t(packet->size), file) == size_t(packet->size);
        // A failed close also fails the save, because buffered bytes may not have reached the
        // file.
        if (file)
            saved = std::fclose(file) == 0 && saved;
        if (!saved)
            std::remove(path.c_str()); // no half a picture under a snapshot's name
    }
    av_packet_free(&packet);
    return saved;
}
