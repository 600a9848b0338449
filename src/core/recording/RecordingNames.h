#pragma once

#include "app/LocalTime.h"

#include <ctime>
#include <string>

// File names of recordings and snapshots. Folders carry their trailing '/'.

// "<folder>[%Y%m%d%H%M%S]#<deviceIndex + 1><extension>", local time.
std::string RecordingFileName(const std::string& folder, time_t start, int deviceIndex,
                              const char* extension = ".avi");
// "<folder>[%Y%m%d%H%M%S]#<deviceIndex + 1>.jpg", local time.
std::string SnapshotFileName(const std::string& folder, time_t when, int deviceIndex);

// A recording must never replace another: a camera lost and back within one
// second would otherwise reuse the name of the file it just finished. Takes
// the first second from start on whose name is free; the name then says when
// the file began to within that second or two.
struct FreeName
{
    std::string path;
    time_t start = 0;
};
FreeName FreeRecordingName(const std::string& folder, time_t start, int deviceIndex,
                           const char* extension = ".avi");
