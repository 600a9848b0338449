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

// Which recordings a query wants (CVideoDb::ForEachRow). Every field that is
// set narrows it; a default query gives every row. Rows without facts have no
// camera nor times: any camera or time condition leaves them out.
struct RecordingQuery
{
    enum class Facts
    {
        Any,
        Without,           // rows of earlier versions, without facts
        Unchecked,         // without facts, or left Writing: to be learnt from their files
        Finished,          // Clean or Cut, or without facts (an earlier version's finished file)
        FinishedWithFacts, // Clean or Cut
    };
    // How a row without an end yet (being written) counts for fromMs.
    enum class OpenEnd
    {
        AtStart, // as ending where it started
        Reaches, // as reaching any time after its start
    };

    Facts facts = Facts::Any;
    std::optional<int> camera;
    // Overlapping [fromMs, toMs): started before toMs, ending at or after fromMs.
    std::optional<int64_t> fromMs;
    std::optional<int64_t> toMs;
    OpenEnd openEnd = OpenEnd::AtStart;
    // Ended (or, without an end, started) before this.
    std::optional<int64_t> endedBeforeMs;
    std::optional<int> limit;

    static RecordingQuery WithoutFacts()
    {
        RecordingQuery q;
        q.facts = Facts::Without;
        return q;
    }
    static RecordingQuery Unchecked()
    {
        RecordingQuery q;
        q.facts = Facts::Unchecked;
        return q;
    }
    static RecordingQuery Finished()
    {
        RecordingQuery q;
        q.facts = Facts::Finished;
        return q;
    }
};

// Which snapshots or events a query wants (CVideoDb::ForEachSnapshot,
// ForEachEvent): of one camera, overlapping [fromMs, toMs) (a snapshot is a
// moment). A default query gives every row.
struct MarkQuery
{
    std::optional<int64_t> id; // one row
    std::optional<int> camera;
    std::optional<int64_t> fromMs;
    std::optional<int64_t> toMs;
};

inline int64_t NowUnixMs()
{
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}
