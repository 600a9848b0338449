#pragma once

#include "playback/RecordingDecoder.h"
#include "recording/TimeLabel.h"

#include <cstdint>

// A camera's own stream stored as it came carries no time label: viewers
// draw the recorded time over its pictures, in the label the recorder burns
// into the pictures it encodes itself, so both kinds of recording look alike.
// Returns a copy of picture with the time of ms (Unix ms) drawn in; the
// picture itself when it is no 4:2:0 picture the label can be drawn into.
SharedFrame WithRecordedTime(const SharedFrame& picture, int64_t ms, TimeLabel& label);
