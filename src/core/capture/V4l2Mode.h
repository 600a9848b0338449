#pragma once

#include "capture/Picture.h"
#include "capture/V4l2Io.h"

#include <cstddef>
#include <cstdint>
#include <string>

// What a capture node was set to, as the driver reports it back.
struct V4l2Mode
{
    uint32_t pixelFormat = 0; // V4L2 fourcc
    int width = 0;
    int height = 0;
    int bytesPerLine = 0; // of the first plane; 0 for compressed formats
    uint32_t sizeImageBytes = 0;
    // Seconds per frame; 0/0 when the driver does not say.
    uint32_t intervalNum = 0;
    uint32_t intervalDen = 0;

    bool IsJpeg() const;
    // "YUYV 320x180 25 fps", for a status line.
    std::string Describe() const;
};

// What the camera is asked for.
struct V4l2Wish
{
    int width = 320;
    int height = 240;
    int framesPerSecond = 25;
};

// Sets the open capture node fd to the frame size nearest the wish that it
// offers (the wish's aspect ratio wins a tie, then the larger size), in the
// cheapest format it has at that size (uncompressed before JPEG), at the
// slowest frame rate that still reaches the wished one. False when the node
// offers no format this program can read or refuses the format.
bool NegotiateV4l2Mode(V4l2Io& io, int fd, const V4l2Wish& wish, V4l2Mode& mode);

// Points picture at an uncompressed frame of mode that the driver filled with
// bytesUsed bytes at data: no copy, bytesPerLine as the line size. False for
// compressed formats and for a frame too short to hold a whole picture.
bool PointAtV4l2Frame(const V4l2Mode& mode, const uint8_t* data, size_t bytesUsed, Picture& picture);
