/*
 * Decodes a recording file one picture at a time. Open gets a container reader from MediaIndex,
 * takes the codec parameters from it and opens a single-threaded libavcodec decoder. DecodeSlot
 * reads one slot's chunk through that index, sends it as a packet stamped with the slot, and takes
 * back at most one picture. Next walks forward from m_lastSlot. Seek restarts at the key frame
 * before the target, unless decoding on from m_lastSlot reaches the target without passing a key
 * frame. m_lastSlot is the cursor both paths share; Close resets it along with the codec, packet
 * and index.
 */
#include "playback/RecordingDecoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstring>

namespace {

SharedFrame Share(AVFrame* frame)
{
    // The deleter gets a const pointer, but av_frame_free needs a modifiable AVFrame**, hence the
    // const_cast.
    return SharedFrame(frame, [](const AVFrame* f) {
        AVFrame* owned = const_cast<AVFrame*>(f);
        av_frame_free(&owned);
    });
}

} // namespace

RecordingDecoder::RecordingDecoder() = default;

RecordingDecoder::~RecordingDecoder()
{
    Close();
}

void RecordingDecoder::Close()
{
    // Close is also the cleanup for a half-finished Open: both free calls accept a pointer that is
    // still null.
    avcodec_free_context(&m_codec);
    av_packet_free(&m_packet);
    m_index.reset();
    m_lastSlot = -1;
    m_path.clear();
}

RecordingDecoder::OpenResult RecordingDecoder::Open(const std::string& path)
{
    Close();
    m_index = MediaIndex::ForFile(path);
    switch (m_index->Open(path)) {
    case MediaIndex::OpenResult::Opened:
        break;
    case MediaIndex::OpenResult::Missing:
        m_index.reset();
        return OpenResult::Missing;
    case MediaIndex::OpenResult::Unreadable:
        m_index.reset();
        return OpenResult::Unreadable;
    }
    const MediaIndex::Decoding format = m_index->DecoderSetup();
    const AVCodec* decoder = avcodec_find_decoder(AVCodecID(format.codecId));
    if (!decoder) {
        Close();
        return OpenResult::Unreadable;
    }
    m_codec = avcodec_alloc_context3(decoder);
    m_packet = av_packet_alloc();
    if (!m_codec || !m_packet) {
        Close();
        return OpenResult::Unreadable;
    }
    m_codec->width = format.width;
    m_codec->height = format.height;
    m_codec->codec_tag = format.codecTag;
    m_codec->thread_count = 1; // cameras decode side by side already
    if (!format.extradata.empty()) {
        // libavcodec needs AV_INPUT_BUFFER_PADDING_SIZE zeroed bytes after extradata; if the
        // allocation fails, the decoder is opened without extradata.
        m_codec->extradata =
            static_cast<uint8_t*>(av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
        if (m_codec->extradata) {
            std::memcpy(m_codec->extradata, format.extradata.data(), format.extradata.size());
            m_codec->extradata_size = int(format.extradata.size());
        }
    }
    if (avcodec_open2(m_codec, decoder, nullptr) < 0) {
        Close();
        return OpenResult::Unreadable;
    }
    m_path = path;
    return OpenResult::Opened;
}

SharedFrame RecordingDecoder::DecodeSlot(int64_t slot, bool& readError, int64_t& shownSlot)
{
    readError = false;
    shownSlot = slot;
    // The cursor moves before the read, so a slot that fails or yields nothing is skipped by the
    // next Next() rather than retried forever.
    m_lastSlot = slot;
    if (!m_index->ReadChunk(slot, m_data)) {
        readError = true;
        return nullptr;
    }
    av_packet_unref(m_packet);
    if (av_new_packet(m_packet, int(m_data.size())) < 0)
        return nullptr;
    std::memcpy(m_packet->data, m_data.data(), m_data.size());
    // The pts carries the slot through the decoder, so the picture that comes out names the packet
    // it came from.
    m_packet->pts = slot;
    if (m_index->IsKey(slot))
        m_packet->flags |= AV_PKT_FLAG_KEY;
    if (avcodec_send_packet(m_codec, m_packet) < 0)
        return nullptr;
    // Without B-frames a picture leaves the decoder with its own packet; a
    // camera's stream that has them gives its pictures later, each with the
    // slot of its own packet.
    AVFrame* frame = av_frame_alloc();
    if (!frame)
        return nullptr;
    // If the decoder holds the picture back (EAGAIN), the call returns null just as for a damaged
    // frame; only one picture is taken per packet.
    if (avcodec_receive_frame(m_codec, frame) < 0) {
        av_frame_free(&frame);
        return nullptr;
    }
    // This accepts only a slot in the range 0..slot, so with B-frames feeding slot 7 may show slot
    // 5's picture; any other pts leaves shownSlot at slot.
    if (frame->pts != AV_NOPTS_VALUE && frame->pts >= 0 && frame->pts <= slot)
        shownSlot = frame->pts;
    return Share(frame);
}

RecordingDecoder::Step RecordingDecoder::Next(Picture& picture)
{
    if (!m_codec)
        return Step::Error;
    for (;;) {
        const int64_t slot = m_index->PictureAtOrAfter(m_lastSlot + 1);
        if (slot < 0)
            return Step::End;
        bool readError = false;
        int64_t shown = slot;
        SharedFrame frame = DecodeSlot(slot, readError, shown);
        if (readError)
            return Step::Error;
        if (frame) {
            picture.slot = shown;
            picture.frame = std::move(frame);
            return Step::Picture;
        }
        // A damaged frame: the next one shows what the decoder makes of it.
    }
}

RecordingDecoder::Step RecordingDecoder::Seek(int64_t slot, Picture& picture)
{
    if (!m_codec)
        return Step::Error;
    const int64_t target = m_index->PictureAtOrBefore(slot);
    if (target < 0)
        return Step::End;
    int64_t key = m_index->KeyAtOrBefore(target);
    // If no key frame precedes the target, decoding starts at the file's first picture.
    if (key < 0)
        key = m_index->PictureAtOrAfter(0);
    // Onwards from the picture decoded last when no key frame lies between.
    if (!(m_lastSlot >= key && m_lastSlot < target)) {
        avcodec_flush_buffers(m_codec);
        m_lastSlot = key - 1;
    }
    Picture best;
    // Every picture up to the target is fed to the decoder so that later ones have their
    // references. Only the last one that decoded is kept, and its slot may lie before the target.
    for (int64_t s = m_index->PictureAtOrAfter(m_lastSlot + 1); s >= 0 && s <= target;
         s = m_index->PictureAtOrAfter(s + 1)) {
        bool readError = false;
        int64_t shown = s;
        SharedFrame frame = DecodeSlot(s, readError, shown);
        if (readError)
            return Step::Error;
        if (frame)
            best = Picture{shown, std::move(frame)};
    }
    if (!best.frame)
        return Step::End; // nothing decodable up to there
    picture = std::move(best);
    return Step::Picture;
}
