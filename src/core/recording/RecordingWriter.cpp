#include "recording/RecordingWriter.h"

#include "media/FfmpegError.h"
#include "recording/CAviWriter.h"
#include "recording/Mp4Writer.h"

extern "C" {
#include <libavutil/error.h>
}

#include <cerrno>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;

int Even(double value)
{
    return std::max(2, int(std::lround(value / 2)) * 2);
}

} // namespace

void RecordingWriter::SetFailed(int error)
{
    m_failed = true;
    // A full disk or quota is told apart: space can be freed for it.
    m_failure = error == AVERROR(ENOSPC) || error == AVERROR(EDQUOT) ? Failure::NoSpace : Failure::Other;
    m_error = FfmpegErrorText(error);
}

RecordingPictureSize RecordingPictureSizeFor(RecordingQuality quality, int width, int height)
{
    if (quality == RecordingQuality::Standard || width < 1 || height < 1)
        return {CAviWriter::kWidth, CAviWriter::kHeight};
    const double scale = std::min({1.0, double(kMaxWidth) / width, double(kMaxHeight) / height});
    return {Even(width * scale), Even(height * scale)};
}

std::unique_ptr<RecordingWriter> MakeRecordingWriter(RecordingQuality quality)
{
    if (quality == RecordingQuality::Standard)
        return std::make_unique<CAviWriter>();
    return std::make_unique<Mp4Writer>();
}

Container RecordingContainer(RecordingQuality quality)
{
    return quality == RecordingQuality::Standard ? Container::Avi : Container::Mp4;
}
