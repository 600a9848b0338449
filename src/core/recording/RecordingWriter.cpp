/*
 * Provides the plumbing that the recording writers share. It maps FFmpeg error codes to a Failure
 * kind and text, ends or abandons a muxer's output and records the file's final size, and picks
 * the writer class, picture size and container for a RecordingQuality. A writer calls EndOutput on
 * a normal close or AbandonOutput after a write error, then ReleaseOutput to free the context and
 * take the file off the open list.
 */
#include "recording/RecordingWriter.h"

#include "app/FileSync.h"
#include "media/FfmpegError.h"
#include "recording/CAviWriter.h"
#include "recording/Mp4Writer.h"
#include "recording/PacketMp4Writer.h"

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/error.h>
}

#include <sys/stat.h>

#include <cerrno>

#include <algorithm>
#include <cmath>

namespace {

constexpr int kMaxWidth = 1920;
constexpr int kMaxHeight = 1080;

int Even(double value)
{
    // Rounds to the nearest even number, at least 2: 1079.4 gives lround(539.7) = 540, so 1080.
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

bool RecordingWriter::EndOutput(AVFormatContext* format, bool& headerWritten, bool ok, Sync sync)
{
    // The call comes before && ok, so the trailer is written even when ok is already false.
    if (headerWritten)
        ok = av_write_trailer(format) >= 0 && ok;
    headerWritten = false;
    int error = 0;
    if (format && format->pb) {
        avio_flush(format->pb);
        // The I/O error is kept so that the failure text names it. Only without one is EIO used.
        error = format->pb->error;
        ok = error >= 0 && ok;
        ok = avio_closep(&format->pb) >= 0 && ok;
    }
    // A trailer may seek back to patch the header: the file's size is its size.
    struct stat st;
    if (::stat(m_path.c_str(), &st) == 0)
        m_bytes = st.st_size;
    if (ok && sync == Sync::ToDevice)
        ok = SyncFileToDevice(m_path);
    if (!ok)
        SetFailed(error < 0 ? error : AVERROR(EIO));
    return ok;
}

void RecordingWriter::AbandonOutput(AVFormatContext* format, bool& headerWritten)
{
    if (headerWritten)
        av_write_trailer(format);
    headerWritten = false;
    if (format && format->pb) {
        // The file stays where it stopped, and its size is taken from the write position.
        m_bytes = avio_tell(format->pb);
        avio_closep(&format->pb);
    }
}

void RecordingWriter::ReleaseOutput(AVFormatContext*& format, AVPacket*& packet, bool listed)
{
    if (format && format->pb)
        avio_closep(&format->pb);
    av_packet_free(&packet);
    avformat_free_context(format);
    format = nullptr;
    // listed tells whether this file was put on the open list.
    if (listed)
        ListAsOpen(false);
}

RecordingPictureSize RecordingPictureSizeFor(RecordingQuality quality, int width, int height)
{
    if (quality == RecordingQuality::Standard || width < 1 || height < 1)
        return {CAviWriter::kWidth, CAviWriter::kHeight};
    // The scale is at most 1, so pictures are never enlarged: 2560 x 1440 gives min(1, 0.75, 0.75)
    // = 0.75, so 1920 x 1080.
    const double scale = std::min({1.0, double(kMaxWidth) / width, double(kMaxHeight) / height});
    return {Even(width * scale), Even(height * scale)};
}

std::unique_ptr<RecordingWriter> MakeRecordingWriter(RecordingQuality quality)
{
    switch (quality) {
    case RecordingQuality::Standard:
        return std::make_unique<CAviWriter>();
    case RecordingQuality::High:
        return std::make_unique<Mp4Writer>();
    case RecordingQuality::Native:
        return std::make_unique<PacketMp4Writer>();
    }
    // This is reached only for a value outside the enum, such as a number cast from storage.
    return std::make_unique<CAviWriter>();
}

Container RecordingContainer(RecordingQuality quality)
{
    return quality == RecordingQuality::Standard ? Container::Avi : Container::Mp4;
}
