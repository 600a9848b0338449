#pragma once

#include "playback/PlaybackTypes.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// Writes a stretch of one camera's recording to a new file by stream copy:
// the recorded frames go into the new file as they are, nothing is decoded or
// encoded. The new file has the recordings' container (AVI or MP4); a stretch
// over files of another stream (the camera's recording quality changed) ends
// with the last file like the first. The clip starts at the key frame at or before the stretch's start
// (a clip must start with one) and ends with the last picture before its end;
// it may span several recording files. Within the clip every picture keeps its
// place in time (empty slots where the camera gave none, and across a gap
// between files).
struct ExportResult
{
    enum class Status
    {
        Written,
        NothingRecorded, // no picture in the stretch (or every file is missing)
        CannotWrite,     // the new file cannot be created or written
        Failed,          // a recording could not be read
        Cancelled,
    };
    Status status = Status::Failed;
    int64_t firstMs = 0; // the clip's first picture (the key frame)
    int64_t lastMs = 0;  // its last picture
    int64_t pictures = 0;
    std::string error; // the system's words, when there are some
};

// files: the camera's recordings by start, as the catalogue gives them.
// progress(done 0..1) is called now and then; returning false cancels. A clip
// not completely written is removed.
// The extension ("avi", "mp4") of a clip of that stretch: its recordings'.
std::string ClipExtension(const std::vector<RecordingFile>& files, int64_t fromMs, int64_t toMs);

ExportResult ExportClip(const std::vector<RecordingFile>& files, int64_t fromMs, int64_t toMs,
                        const std::string& outPath, const std::function<bool(double)>& progress = {});
