#pragma once

#include "capture/V4l2Io.h"

#include <cstdint>
#include <string>
#include <vector>

struct V4l2Node
{
    std::string path;
    std::string name;    // the driver's card name
    std::string busInfo; // where the device hangs ("usb-0000:00:14.0-2"): with the name, which camera it is
};

// The video-capture nodes in ascending node number. A node counts when it can
// both capture video and stream; that drops the metadata node a UVC camera
// adds beside each camera, output-only and memory-to-memory nodes.
std::vector<V4l2Node> EnumerateV4l2Nodes(V4l2Io& io);

// Reads the names of the open node fd; false when it does not answer or is not
// a streaming video-capture node (see above).
bool QueryV4l2CaptureNode(V4l2Io& io, int fd, const std::string& path, V4l2Node& node);

// The capture pixel formats of the open node fd, in the driver's order.
std::vector<uint32_t> V4l2CaptureFormats(V4l2Io& io, int fd);

// True when the node lists pixelFormat among its capture formats.
bool V4l2OffersFormat(V4l2Io& io, const std::string& path, uint32_t pixelFormat);
