#pragma once

#include <cstdint>
#include <vector>

// A recording's video stream as a stream copy needs it: what the codec is and
// how its frames are timed. Frames sit on a grid of slots of scale / rate
// seconds (1/25 s in this program's recordings).
struct VideoStreamFormat
{
    uint32_t fourcc = 0; // the codec's tag, e.g. 'XVID'
    int width = 0;
    int height = 0;
    uint32_t scale = 1;
    uint32_t rate = 25;
    std::vector<uint8_t> extradata; // the codec's set-up bytes, as the container stores them
};
