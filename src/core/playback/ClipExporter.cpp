#include "playback/ClipExporter.h"

#include "media/AviIndex.h"
#include "media/FfmpegError.h"
#include "media/Mp4Index.h"
#include "media/RecordingName.h"
#include "media/StreamCopyMuxer.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mathematics.h>
}

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

struct Source
{
    const RecordingFile* file;
    std::unique_ptr<MediaIndex> index;
    int64_t firstSlot = 0;
    int64_t endSlot = 0; // one past the last slot in the stretch
};

// Frames of one clip stream-copied alike: the same container and the same
// stream set-up (a camera whose picture changed size or codec went on in a new
// file, which a copy cannot join).
bool SameStream(const MediaIndex& a, const MediaIndex& b)
{
    const MediaIndex::Decoding x = a.DecoderSetup();
    const MediaIndex::Decoding y = b.DecoderSetup();
    const bool mp4 = dynamic_cast<const Mp4Index*>(&a) != nullptr;
    // An H.264 or H.265 stream's parameter sets live in the set-up bytes.
    return mp4 == (dynamic_cast<const Mp4Index*>(&b) != nullptr) && x.codecId == y.codecId &&
           x.width == y.width && x.height == y.height && (!mp4 || x.extradata == y.extradata);
}

} // namespace

std::string ClipExtension(const std::vector<RecordingFile>& files, int64_t fromMs, int64_t toMs)
{
    for (const RecordingFile& file : files) {
        if (!file.missing && file.startMs < toMs && file.endMs > fromMs)
            return ExtensionOf(ContainerOfFile(file.path));
    }
    return ExtensionOf(Container::Avi);
}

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
        auto index = MediaIndex::ForFile(file.path);
        if (index->Open(file.path) != MediaIndex::OpenResult::Opened)
            continue;
        if (!sources.empty() && !SameStream(*sources.front().index, *index))
            break; // the clip ends where the stream changed
        const int64_t endMs = file.startMs + index->SlotOffsetMs(index->SlotCount());
        if (endMs <= fromMs)
            continue;
        Source source{&file, std::move(index), 0, 0};
        MediaIndex& idx = *source.index;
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

    // The new file: one video stream copied from the recordings, in their
    // container; an AVI's frames timed in slots, an MP4's in its time scale.
    const auto* mp4 = dynamic_cast<const Mp4Index*>(sources.front().index.get());
    const auto* avi = dynamic_cast<const AviIndex*>(sources.front().index.get());
    auto clip = std::make_unique<StreamCopyMuxer>();
    int rc = clip->Create(outPath, mp4 ? "mp4" : "avi");
    const int stream = rc < 0 ? rc
                       : mp4  ? clip->AddVideo(mp4->DecoderSetup(), int(mp4->TimeScale()))
                       : avi  ? clip->AddVideo(avi->VideoFormat())
                              : AVERROR(EINVAL);
    rc = stream < 0 ? stream : clip->Begin();
    if (rc < 0) {
        result.status = ExportResult::Status::CannotWrite;
        result.error = FfmpegErrorText(rc);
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
    const int64_t timeScale = mp4 ? int64_t(mp4->TimeScale()) : 0;
    int64_t done = 0;
    int64_t lastOut = -1;
    int64_t zero = 0; // an MP4 clip's: its first frame's decoding time, in the first file's time scale
    std::vector<uint8_t> data;
    for (Source& source : sources) {
        const MediaIndex& idx = *source.index;
        const auto* frames = dynamic_cast<const Mp4Index*>(&idx);
        for (int64_t slot = source.firstSlot; slot < source.endSlot; ++slot, ++done) {
            if (progress && done % 250 == 0 && !progress(double(done) / double(total)))
                return fail(ExportResult::Status::Cancelled, {});
            if (!idx.IsPicture(slot))
                continue;
            // Each picture at its own time since the clip's first picture.
            const int64_t timeMs = source.file->startMs + idx.SlotOffsetMs(slot);
            if (!idx.ReadChunk(slot, data))
                return fail(ExportResult::Status::Failed, source.file->path);
            if (frames) {
                // The frames keep their own times, shifted by where their file
                // starts; a file's zero is its start.
                const Mp4Index::Sample& sample = frames->Samples()[size_t(slot)];
                const auto ticks = [&](int64_t t) {
                    return av_rescale(t, timeScale, int64_t(frames->TimeScale()));
                };
                const int64_t fileTicks = av_rescale(source.file->startMs, timeScale, 1000);
                if (lastOut < 0) {
                    result.firstMs = timeMs;
                    zero = fileTicks + ticks(sample.dts);
                }
                int64_t dts = fileTicks + ticks(sample.dts) - zero;
                dts = std::max(dts, lastOut + 1);
                const int64_t pts = std::max(dts, fileTicks + ticks(sample.pts) - zero);
                rc = clip->WriteFrame(stream, data, dts, pts, ticks(sample.duration), sample.key);
                lastOut = dts;
            } else {
                if (lastOut < 0)
                    result.firstMs = timeMs;
                int64_t out = slotMs > 0 ? (timeMs - result.firstMs + slotMs / 2) / slotMs : lastOut + 1;
                out = std::max(out, lastOut + 1);
                rc = clip->WriteFrame(stream, data, out, idx.IsKey(slot));
                lastOut = out;
            }
            if (rc < 0)
                return fail(ExportResult::Status::CannotWrite, FfmpegErrorText(rc));
            result.lastMs = timeMs;
            ++result.pictures;
        }
    }
    if ((rc = clip->Finish()) < 0)
        return fail(ExportResult::Status::CannotWrite, FfmpegErrorText(rc));
    if (progress)
        progress(1.0);
    result.status = ExportResult::Status::Written;
    return result;
}
