#pragma once

#include <cstdint>
#include <string>

// Reads back what a recording or snapshot file name says: the names end in
// "[%Y%m%d%H%M%S]#<n>.<extension>", with the start time in local time and the
// camera number n (device index + 1). Whatever comes before the bracket (the
// folder, or a folder-name prefix) is ignored. False when the name does not
// end that way or the time is not a real one.
bool ParseRecordingName(const std::string& fileName, const std::string& extension, int& camera,
                        int64_t& startMs);
