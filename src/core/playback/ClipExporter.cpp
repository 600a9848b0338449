#include "playback/ClipExporter.h"

#include "playback/AviIndex.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

std::string ErrorText(int error)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(error, text, sizeof text);
    return text;
}

// The new file: an AVI muxer with one video stream copied from the recordings.
class ClipFile
{
  public:
    ~ClipFile()
    {
        if (m_format) {
            if (m_format->pb)
                avio_closep(&m_format->pb);
            avformat_free_context(m_format);
        }
        av_packet_free(&m_packet);
    }

    int Open(const std::string& path, const AviIndex::Format& format)
    {
        int rc = avformat_alloc_output_context2(&m_format, nullptr, "avi", path.c_str());
        if (rc < 0)
            return rc;
        m_packet = av_packet_alloc();
        AVStream* stream = avformat_new_stream(m_format, nullptr);
        if (!m_packet || !stream)
            return AVERROR(ENOMEM);
        AVCodecParameters* par = stream->codecpar;
        par->codec_type = AVMEDIA_TYPE_VIDEO;
        par->codec_id = AVCodecID(CodecIdOfFourcc(format.fourcc));
        par->codec_tag = format.fourcc;
        par->width = format.width;
        par->height = format.height;
        if (!format.extradata.empty()) {
            par->extradata =
                static_cast<uint8_t*>(av_mallocz(format.extradata.size() + AV_INPUT_BUFFER_PADDING_SIZE));
            if (!par->extradata)
                return AVERROR(ENOMEM);
            std::memcpy(par->extradata, format.extradata.data(), format.extradata.size());
            par->extradata_size = int(format.extradata.size());
        }
        m_slotBase = AVRational{int(format.scale), int(format.rate)};
        stream->time_base = m_slotBase;
        stream->avg_frame_rate = AVRational{int(format.rate), int(format.scale)};
        m_stream = stream;
        if ((rc = avio_open(&m_format->pb, path.c_str(), AVIO_FLAG_WRITE)) < 0)
            return rc;
        if ((rc = avformat_write_header(m_format, nullptr)) < 0)
            return rc;
        m_headerWritten = true;
        return 0;
    }

    // A frame at slot of the clip; slots left out become empty chunks.
    int Write(const std::vector<uint8_t>& data, int64_t slot, bool key)
    {
        av_packet_unref(m_packet);
        int rc = av_new_packet(m_packet, int(data.size()));
        if (rc < 0)
            return rc;
        std::memcpy(m_packet->data, data.data(), data.size());
        m_packet->pts = m_packet->dts = slot;
        m_packet->duration = 1;
        m_packet->stream_index = m_stream->index;
        if (key)
            m_packet->flags |= AV_PKT_FLAG_KEY;
        av_packet_rescale_ts(m_packet, m_slotBase, m_stream->time_base);
        rc = av_write_frame(m_format, m_packet);
        return rc < 0 ? rc : m_format->pb->error;
    }

    int Finish()
    {
        int rc = m_headerWritten ? av_write_trailer(m_format) : 0;
        m_headerWritten = false;
        if (rc >= 0)
            rc = m_format->pb->error;
        const int closed = avio_closep(&m_format->pb);
        return rc < 0 ? rc : closed;
    }

  private:
    AVFormatContext* m_format = nullptr;
    AVStream* m_stream = nullptr;
    AVPacket* m_packet = nullptr;
    AVRational m_slotBase{1, 25};
    bool m_headerWritten = false;
};

struct Source
{
    const RecordingFile* file;
    std::unique_ptr<AviIndex> index;
    int64_t firstSlot = 0;
    int64_t endSlot = 0; // one past the last slot in the stretch
};

} // namespace

ExportResult ExportClip(const std::vector<RecordingFile>& files, int64_t fromMs, int64_t toMs,
                        const std::string& outPath, const std::function<bool(double)>& progress)
{
    ExportResult result;
    // The files in the stretch, each with the slots it gives.
    std::vector<Source> sources;
    int64_t total = 0;
    for (const RecordingFile& file : files) {
        if (file.missing || file.startMs >= toMs)
            continue;
        auto index = std::make_unique<AviIndex>();
        if (index->Open(file.path) != AviIndex::OpenResult::Opened)
            continue;
        const int64_t endMs = file.startMs + index->SlotOffsetMs(index->SlotCount());
        if (endMs <= fromMs)
            continue;
        Source source{&file, std::move(index), 0, 0};
        AviIndex& idx = *source.index;
        if (sources.empty()) {
            // The clip opens with the key frame at or before the start.
            const int64_t picture =
                std::max<int64_t>(0, idx.PictureAtOrBefore(idx.SlotAtMs(fromMs - file.startMs)));
            source.firstSlot = std::max<int64_t>(0, idx.KeyAtOrBefore(picture));
        }
        const int64_t untilSlot = idx.SlotAtMs(toMs - 1 - file.startMs) + 1;
        source.endSlot = std::min(idx.SlotCount(), std::max<int64_t>(untilSlot, 0));
        if (source.endSlot <= source.firstSlot)
            continue;
        total += source.endSlot - source.firstSlot;
        sources.push_back(std::move(source));
    }
    if (sources.empty()) {
        result.status = ExportResult::Status::NothingRecorded;
        return result;
    }

    auto clip = std::make_unique<ClipFile>();
    const AviIndex::Format& format = sources.front().index->VideoFormat();
    int rc = clip->Open(outPath, format);
    if (rc < 0) {
        result.status = ExportResult::Status::CannotWrite;
        result.error = ErrorText(rc);
        clip.reset();
        std::remove(outPath.c_str());
        return result;
    }
    const auto fail = [&](ExportResult::Status status, const std::string& error) {
        clip.reset();
        std::remove(outPath.c_str());
        result.status = status;
        result.error = error;
        return result;
    };

    const int64_t slotMs = sources.front().index->SlotOffsetMs(1);
    int64_t done = 0;
    int64_t lastOut = -1;
    std::vector<uint8_t> data;
    for (Source& source : sources) {
        const AviIndex& idx = *source.index;
        for (int64_t slot = source.firstSlot; slot < source.endSlot; ++slot, ++done) {
            if (progress && done % 250 == 0 && !progress(double(done) / double(total)))
                return fail(ExportResult::Status::Cancelled, {});
            const AviIndex::Chunk& chunk = idx.Chunks()[size_t(slot)];
            if (chunk.size == 0)
                continue;
            // Each picture at its own time since the clip's first picture.
            const int64_t timeMs = source.file->startMs + idx.SlotOffsetMs(slot);
            if (lastOut < 0)
                result.firstMs = timeMs;
            int64_t out = slotMs > 0 ? (timeMs - result.firstMs + slotMs / 2) / slotMs : lastOut + 1;
            out = std::max(out, lastOut + 1);
            if (!idx.ReadChunk(slot, data))
                return fail(ExportResult::Status::Failed, source.file->path);
            if ((rc = clip->Write(data, out, chunk.key)) < 0)
                return fail(ExportResult::Status::CannotWrite, ErrorText(rc));
            lastOut = out;
            result.lastMs = timeMs;
            ++result.pictures;
        }
    }
    if ((rc = clip->Finish()) < 0)
        return fail(ExportResult::Status::CannotWrite, ErrorText(rc));
    if (progress)
        progress(1.0);
    result.status = ExportResult::Status::Written;
    return result;
}
