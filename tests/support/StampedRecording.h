#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Recordings made with the recorder's own writer whose pictures carry their
// slot number as a frame stamp (FrameStampDecoder reads it back), so a test
// can tell which picture a player shows at a given time.

// Slots 0..count-1 less a regular pattern of holes (every 7th slot, and up to
// one second from the middle on), as a camera slower than 25 fps leaves them:
// the file has empty chunks there. The last slot is kept.
std::vector<int64_t> SlotsWithHoles(int64_t count);

enum class WrittenAs
{
    Complete, // closed: trailer and AVI index
    Crashed,  // what a killed recorder leaves: all frames on disk, no index
};

// Writes one stamped picture per slot at its slot time. False when the writer
// could not be set up.
bool WriteStampedAvi(const std::string& path, const std::vector<int64_t>& slots, WrittenAs how);

// The slot of the first picture at or after timeSec (what a seek decodes
// first); -1 when there is none.
int64_t FirstSlotFrom(const std::vector<int64_t>& written, double timeSec);
