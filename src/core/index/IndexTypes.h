#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

// What the index knows about one recording file. Times are Unix milliseconds
// from the system clock, the one time base of the index.

enum class RecordingState
{
    Writing, // being written, or left so by a crash
    Clean,   // the writer closed the file normally
    Cut,     // the writer failed or the run was cut; the file is still playable
};

// How a writer ended its file.
enum class RecordingEnd
{
    Clean,
    Cut,
};

// One row of the video table with its facts from the recording table, when it
// has any (rows written by earlier versions have none).
struct IndexRow
{
    int64_t id = 0;
    std::string fileName;
    bool hasFacts = false;
    int camera = 0; // device index + 1, as in the file name
    int64_t startMs = 0;
    std::optional<int64_t> endMs;
    std::optional<int64_t> frames;
    std::optional<int64_t> bytes;
    RecordingState state = RecordingState::Writing;
    bool person = false; // an event: a person was seen
};

// A snapshot or an event: a moment or a stretch of one camera's time.
struct MarkRow
{
    int64_t id = 0;
    int camera = 0;
    int64_t startMs = 0;
    int64_t endMs = 0;
    std::string fileName;
    bool person = false; // an event in which a person was seen
};

inline int64_t NowUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
