/*
 * Fills an index row's camera, start, state, end, frames and bytes from its file name and from
 * what the file itself reports.
 */
#include "index/RowFacts.h"

#include "media/RecordingName.h"

void ApplyFacts(IndexRow& row, const RecordingFacts& facts)
{
    // A negative fact means unknown and becomes nullopt. The end is start plus duration, so a
    // start of 1,000,000 and a duration of 5,000 give 1,005,000.
    row.endMs = facts.durationMs >= 0 ? std::optional<int64_t>(row.startMs + facts.durationMs) : std::nullopt;
    row.frames = facts.frames >= 0 ? std::optional<int64_t>(facts.frames) : std::nullopt;
    row.bytes = facts.bytes >= 0 ? std::optional<int64_t>(facts.bytes) : std::nullopt;
}

bool LearnRowFacts(IndexRow& row, FactsDetail detail, RecordingCheck& check)
{
    if (!row.hasFacts && !ParseRecordingName(row.fileName, row.camera, row.startMs))
        return false;
    RecordingFacts facts;
    check = ReadRecordingFacts(row.fileName, facts, detail);
    switch (check) {
    case RecordingCheck::Missing:
        // A missing file leaves the state and facts as they were.
        return true;
    case RecordingCheck::Complete:
        row.state = RecordingState::Clean;
        break;
    case RecordingCheck::Unfinished:
        row.state = RecordingState::Writing;
        break;
    case RecordingCheck::Unreadable:
        row.state = RecordingState::Cut;
        break;
    }
    ApplyFacts(row, facts);
    return true;
}
