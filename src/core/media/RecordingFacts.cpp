/*
 * Reads a recording file's size, its picture and key-frame counts, its duration and its state,
 * choosing the reader by the file's name. ReadRecordingFacts clears the facts and stats the path,
 * then passes to the AVI or MP4 reader. Each reader opens an index of the file and counts its
 * slots. An AVI asked for headers only is opened without its frame table and reports just its
 * length. An MP4 is always read in full.
 */
#include "media/RecordingFacts.h"

#include "media/AviIndex.h"
#include "media/Mp4Index.h"
#include "media/RecordingName.h"

#include <sys/stat.h>

namespace {

RecordingCheck AviFacts(const std::string& path, RecordingFacts& facts, FactsDetail detail)
{
    AviIndex index;
    const AviIndex::OpenResult opened =
        detail == FactsDetail::Full ? index.Open(path) : index.OpenHeaders(path);
    if (opened == AviIndex::OpenResult::Missing)
        return RecordingCheck::Missing;
    if (opened != AviIndex::OpenResult::Opened)
        return RecordingCheck::Unreadable;
    if (detail == FactsDetail::Headers) {
        // No finished slots in the headers means the writer never closed the file, so no length
        // can be given.
        if (index.FinishedSlots() <= 0)
            return RecordingCheck::Unfinished;
        facts.durationMs = index.SlotOffsetMs(index.FinishedSlots());
        return RecordingCheck::Complete;
    }
    facts.frames = 0;
    facts.keyFrames = 0;
    for (const AviIndex::Chunk& chunk : index.Chunks()) {
        // A slot of size 0 is one the camera left empty: it is counted as a slot in durationMs but
        // not as a picture.
        facts.frames += chunk.size > 0 ? 1 : 0;
        facts.keyFrames += chunk.key ? 1 : 0;
    }
    facts.durationMs = index.SlotOffsetMs(index.SlotCount());
    // Only an AVI that carries its index counts as finished; without one the counts come from
    // walking its chunks.
    return index.HasIndex() ? RecordingCheck::Complete : RecordingCheck::Unfinished;
}

// A fragmented MP4 has no table of its frames but its fragments: even its
// length needs the walk over them, so both details read the same. A cut file
// plays as it is up to its last whole frame and needs no repair.
RecordingCheck Mp4Facts(const std::string& path, RecordingFacts& facts)
{
    Mp4Index index;
    const Mp4Index::OpenResult opened = index.Open(path);
    if (opened == Mp4Index::OpenResult::Missing)
        return RecordingCheck::Missing;
    if (opened != Mp4Index::OpenResult::Opened)
        return RecordingCheck::Unreadable;
    facts.frames = 0;
    facts.keyFrames = 0;
    for (const Mp4Index::Sample& sample : index.Samples()) {
        facts.frames += sample.size > 0 ? 1 : 0;
        facts.keyFrames += sample.key ? 1 : 0;
    }
    facts.durationMs = index.EndMs();
    return index.IsComplete() ? RecordingCheck::Complete : RecordingCheck::Unfinished;
}

} // namespace

RecordingCheck ReadRecordingFacts(const std::string& path, RecordingFacts& facts, FactsDetail detail)
{
    // Resetting first leaves every fact at -1 when an early return skips it.
    facts = RecordingFacts{};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0)
        return RecordingCheck::Missing;
    if (!S_ISREG(st.st_mode))
        return RecordingCheck::Unreadable;
    facts.bytes = int64_t(st.st_size);
    switch (ContainerOfFile(path)) {
    case Container::Avi:
        return AviFacts(path, facts, detail);
    case Container::Mp4:
        return Mp4Facts(path, facts);
    }
    // Reached only if ContainerOfFile yields a value outside the enumeration.
    return RecordingCheck::Unreadable;
}
