#pragma once

#include "playback/PlaybackTypes.h"
#include "playback/RecordingDecoder.h"
#include "recording/TimeLabel.h"
#include "web/JpegEncoder.h"
#include "web/WebTypes.h"

#include <cstdint>
#include <functional>
#include <vector>

// One viewer's playback of one camera's recordings as MJPEG: from a moment,
// at a speed, the recorded pictures (AVI or MP4) decoded with libavcodec and
// encoded as JPEG at the viewer's size; a recording without a time label of
// its own gets the recorded time drawn in. The recorded moment advances with the wall
// clock times the speed; a picture is made only when the viewer has taken the
// last one and the moment has reached a new slot, so at 16x most recorded
// pictures are skipped (decoded from the nearest key frame, not one by one).
// Gaps between files are jumped over; the stream ends after the last file.
class PlaybackStream : public WebStream
{
  public:
    // At most 25 pictures a second, the recording's rate.
    static constexpr int64_t kMinIntervalMs = 40;

    // files: the camera's recordings from the catalogue, by start.
    PlaybackStream(std::vector<RecordingFile> files, int64_t startMs, double speed, int boxWidth,
                   int boxHeight, std::function<bool()> stillAllowed, std::function<int64_t()> nowMs);

    Fill Next(std::string& out) override;

  private:
    // The file that holds moment ms, or the first one after it (-1: none).
    int FileAtOrAfter(int64_t ms) const;

    std::vector<RecordingFile> m_files;
    int64_t m_startMs;
    double m_speed;
    int m_boxWidth;
    int m_boxHeight;
    std::function<bool()> m_stillAllowed;
    std::function<int64_t()> m_nowMs;
    int64_t m_wallStartMs = -1;
    int64_t m_lastSentMs = -1;
    int m_file = -1;
    int64_t m_lastSlot = -1;
    RecordingDecoder m_decoder;
    JpegEncoder m_encoder;
    TimeLabel m_label;
};
