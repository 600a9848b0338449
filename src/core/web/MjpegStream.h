#pragma once

#include "web/JpegEncoder.h"
#include "web/WebTypes.h"

#include <string>

// The parts of a multipart/x-mixed-replace body, the MJPEG form every browser
// shows in an <img>, phones included.
constexpr const char* kMjpegBoundary = "torvanepicture";
constexpr const char* kMjpegContentType = "multipart/x-mixed-replace; boundary=torvanepicture";

// One part: boundary, headers and the JPEG picture.
std::string MjpegPart(const std::string& jpeg);
