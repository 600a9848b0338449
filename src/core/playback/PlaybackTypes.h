#pragma once

#include "index/IndexTypes.h"

#include <cstdint>
#include <string>

// What playback knows of one recording file. Times are Unix milliseconds
// (wall clock); a picture's time is the file's start plus its slot's offset.
struct RecordingFile
{
    int64_t videoId = 0;
    std::string path;
    int camera = 0; // device index + 1, as in the file name
    int64_t startMs = 0;
    // End of the last slot as the index has it; for a file still being
    // written or cut by a crash, the time the file was last written.
    int64_t endMs = 0;
    RecordingState state = RecordingState::Writing;
    bool missing = false; // not on disk: a gap, not an error

    bool Covers(int64_t ms) const { return ms >= startMs && ms < endMs; }
};

// A snapshot (a moment: startMs == endMs) or a motion event of one camera;
// fileName is the snapshot, or the recording the event starts in.
using TimeMark = MarkRow;
