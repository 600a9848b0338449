#include "playback/ClipExporter.h"

#include "media/AviIndex.h"
#include "media/FfmpegError.h"
#include "media/StreamCopyMuxer.h"

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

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

    // The new file: one video stream copied from the recordings, timed in slots.
    auto clip = std::make_unique<StreamCopyMuxer>();
    int rc = clip->Create(outPath, "avi");
    const int stream = rc < 0 ? rc : clip->AddVideo(sources.front().index->VideoFormat());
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
            if ((rc = clip->WriteFrame(stream, data, out, chunk.key)) < 0)
                return fail(ExportResult::Status::CannotWrite, FfmpegErrorText(rc));
            lastOut = out;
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
