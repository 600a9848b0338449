#pragma once

#include <string>

// FFmpeg's words for one of its error codes (a negative AVERROR value), for a
// message or a log line: "No space left on device", "Invalid data found ...".
std::string FfmpegErrorText(int error);
