/*
 * Plays recordings back by mapping wall time to a recorded moment and finding the file that holds
 * it. m_decoder is reopened only when the file changes. The picture at or before the moment's slot
 * is decoded, labelled if needed and encoded, and m_lastSlot keeps the same picture from being
 * sent twice.
 */
#include "web/PlaybackStream.h"

#include "web/MjpegStream.h"

#include "playback/RecordedTime.h"

PlaybackStream::PlaybackStream(std::vector<RecordingFile> files, int64_t startMs, double speed, int boxWidth,
                               int boxHeight, std::function<bool()> stillAllowed,
                               std::function<int64_t()> nowMs)
    : m_files(std::move(files)), m_startMs(startMs), m_speed(speed), m_boxWidth(boxWidth),
      m_boxHeight(boxHeight), m_stillAllowed(std::move(stillAllowed)), m_nowMs(std::move(nowMs))
{
}

int PlaybackStream::FileAtOrAfter(int64_t ms) const
{
    for (size_t i = 0; i < m_files.size(); ++i) {
        if (!m_files[i].missing && m_files[i].endMs > ms)
            return int(i);
    }
    return -1;
}

WebStream::Fill PlaybackStream::Next(std::string& out)
{
    if (m_stillAllowed && !m_stillAllowed())
        return Fill::End;
    const int64_t now = m_nowMs();
    // The first call pins the wall clock to startMs.
    if (m_wallStartMs < 0)
        m_wallStartMs = now;
    // Faster than the recording's own rate no eye follows: at 4x and 16x the
    // pictures between are skipped, not sent.
    if (m_lastSentMs >= 0 && now - m_lastSentMs < kMinIntervalMs)
        return Fill::Wait;
    // Example: startMs 1000, speed 4, 500 ms of wall time gives moment 1000 + 2000 = 3000.
    int64_t moment = m_startMs + int64_t(double(now - m_wallStartMs) * m_speed);
    const int file = FileAtOrAfter(moment);
    if (file < 0)
        return Fill::End;
    // Both origins are reset so that playback goes on from the new file's start at the same speed.
    if (m_files[size_t(file)].startMs > moment) {
        // A gap: go on from the next recording's first picture at once.
        m_startMs = m_files[size_t(file)].startMs;
        m_wallStartMs = now;
        moment = m_startMs;
    }
    if (file != m_file) {
        m_decoder.Close();
        m_lastSlot = -1;
        m_file = file;
        if (m_decoder.Open(m_files[size_t(file)].path) != RecordingDecoder::OpenResult::Opened) {
            // FileAtOrAfter skips a missing file, so the next call moves on to the file after it.
            m_files[size_t(file)].missing = true; // skipped from now on
            m_file = -1;
            return Fill::Wait;
        }
    }
    MediaIndex& index = m_decoder.Index();
    int64_t slot = index.SlotAtMs(moment - m_files[size_t(file)].startMs);
    // Refreshed once, only when the moment is past the known end; after that it is held at the
    // last slot.
    if (slot >= index.SlotCount())
        index.Refresh(); // a file still being written has grown
    if (slot >= index.SlotCount())
        slot = index.SlotCount() - 1;
    const int64_t picture = index.PictureAtOrBefore(slot);
    if (picture < 0 || picture == m_lastSlot)
        return Fill::Wait;
    RecordingDecoder::Picture decoded;
    if (m_decoder.Seek(picture, decoded) != RecordingDecoder::Step::Picture || !decoded.frame) {
        // A failed seek is remembered too, so it is not retried on every call.
        m_lastSlot = picture;
        return Fill::Wait;
    }
    m_lastSlot = picture;
    // Only recordings without a time label of their own get the time drawn in.
    if (!index.HasBurntInTime()) {
        const int64_t pictureMs = m_files[size_t(file)].startMs + index.SlotOffsetMs(decoded.slot);
        decoded.frame = WithRecordedTime(decoded.frame, pictureMs, m_label);
    }
    std::string jpeg;
    // A picture that cannot be encoded ends the stream.
    if (!m_encoder.Encode(decoded.frame.get(), m_boxWidth, m_boxHeight, jpeg))
        return Fill::End;
    out = MjpegPart(jpeg);
    m_lastSentMs = now;
    return Fill::Data;
}
