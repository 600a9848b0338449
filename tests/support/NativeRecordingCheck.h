#pragma once

#include "NalUnits.h"
#include "RecordingChecks.h"

#include <string>
#include <vector>

// What a file of the camera's own stream (原始) must be, held against the
// stream the camera sent (NetworkCameraStream, frames stamped 0, 1, 2, ...):
// the recorder's track name, a key frame first, every packet byte for byte
// in the camera's order, the decoded pictures' stamps one after another and,
// for a finished file, clean decoding and a playing time of its frames'.
struct NativeRecording
{
    CodedVideo coded;
    std::vector<StampedFrame> frames;
    size_t firstSourcePacket = 0;
};
enum class FileEnd
{
    Finished,   // closed by the recorder at a stop or a segment's end
    StreamLost, // closed by the recorder when the camera went away, perhaps mid-frame
    Cut,        // the recorder was killed
};
bool CheckNativeRecording(const std::string& path, const CodedVideo& source, FileEnd end,
                          NativeRecording* recording, std::string* why);
