#pragma once

#include "media/RecordingFacts.h"

#include <atomic>
#include <string>

// A recording cut by a crash or a power cut ends without its index (an AVI's
// idx1): players show no length and cannot seek. A stream copy into the same
// container writes the index again; nothing is re-encoded. The AVI demuxer
// counts the recorder's empty chunks (slots without a picture) into the
// packet times and the muxer writes them back from those gaps, so every frame
// keeps its place in time.

enum class RepairResult
{
    Repaired,     // the file was replaced by its copy; facts filled in
    Unrepairable, // nothing could be copied: the file is left as it was
    Stopped,      // stop was set; the file is left as it was
    Failed,       // the copy could not be written (disk full, ...): left as it was
};

// Copies path into "<path>.repairing" beside it and renames the copy over the
// original once it is complete and on disk. A last packet cut in the middle is
// left out. stop may be null.
RepairResult RepairRecording(const std::string& path, RecordingFacts& facts,
                             const std::atomic<bool>* stop = nullptr);
