#pragma once

#include "index/IndexTypes.h" // RecordingEnd

#include <cstdint>
#include <string>

// What the recording engine tells the recordings index. Every call only
// queues the work and returns at once: a busy or locked database never holds
// up a camera. Camera numbers are the ones in the file names (device index + 1);
// times are Unix milliseconds.
class IRecordingIndex
{
  public:
    virtual ~IRecordingIndex() = default;
    // A file exists and its first frame is written.
    virtual void AddRecording(const std::string& path, int camera, int64_t startMs) = 0;
    // The file is finished (complete on disk, or cut); endMs is the end of its
    // last frame.
    virtual void FinishRecording(const std::string& path, int64_t endMs, int64_t frames, int64_t bytes,
                                 RecordingEnd end) = 0;
    virtual void AddSnapshot(const std::string& path, int camera, int64_t takenMs) = 0;
    // A stretch of motion, from its first to its last moving frame; path is the
    // file in which it starts; person: a person was seen in it.
    virtual void AddEvent(const std::string& path, int camera, int64_t startMs, int64_t endMs,
                          bool person) = 0;
    // A write into folder failed for lack of space: free some now, not at the
    // next check.
    virtual void FreeSpaceNow(const std::string& folder) = 0;
};
