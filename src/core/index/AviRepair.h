#pragma once

#include <atomic>
#include <cstdint>
#include <string>

// Recording files cut by a crash or a power cut end without their AVI index
// (idx1): players show no duration and cannot seek. A stream copy through the
// AVI muxer writes the index again, nothing is re-encoded. The demuxer counts
// the recorder's empty chunks (1/25 s slots without a picture) into the packet
// times and the muxer writes them back from those gaps, so every frame keeps
// its place in time.

struct AviFacts
{
    int64_t durationMs = -1; // slots covered x 40 ms; -1 unknown
    int64_t frames = -1;     // pictures (empty chunks not counted); -1 unknown
    int64_t bytes = -1;      // file size
};

enum class AviCheck
{
    Indexed,    // complete: facts filled in
    Cut,        // an AVI without its index: to be repaired
    Unreadable, // not an AVI this program can read
    Missing,
};

AviCheck CheckAvi(const std::string& path, AviFacts& facts);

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
RepairResult RepairAvi(const std::string& path, AviFacts& facts, const std::atomic<bool>* stop = nullptr);
