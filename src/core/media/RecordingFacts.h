#pragma once

#include <cstdint>
#include <string>

// What a recording file says about itself, read from the file alone. Every
// reader of a recording's length, pictures or state (the index's check of
// indexed files, playback's catalogue) asks here; the container is told by
// the file's name (RecordingName), so a new kind of recording file is read
// here without its callers changing.

struct RecordingFacts
{
    int64_t frames = -1;     // pictures (slots the camera left empty not counted); -1 unknown
    int64_t keyFrames = -1;  // pictures decoding can start at; -1 unknown
    int64_t durationMs = -1; // from the first slot to the end of the last; -1 unknown
    int64_t bytes = -1;      // the file's size
};

enum class RecordingCheck
{
    Complete,   // finished by its writer, with its index: players show its length and seek
    Unfinished, // no end yet: being written now, or cut (a crash, a power cut); the facts
                // count what is wholly on disk. A cut AVI gets its end from RepairRecording;
                // a cut MP4 (fragmented) plays as it is.
    Unreadable, // no recording this program can read
    Missing,
};

enum class FactsDetail
{
    Full,    // every fact: the file's frame table is read (a cut file's is walked)
    Headers, // only the headers: durationMs of a finished file, and bytes; cheap for any
             // file (an MP4's fragments are walked all the same: they hold its length)
};

RecordingCheck ReadRecordingFacts(const std::string& path, RecordingFacts& facts,
                                  FactsDetail detail = FactsDetail::Full);
