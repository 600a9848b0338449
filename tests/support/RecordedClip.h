#pragma once

#include <opencv2/core/mat.hpp>

#include <functional>
#include <string>

// Passes frames through the recorder's encoder and back through a decoder, so
// that a picture carries real compression noise. Frames go in one at a time
// and come out one at a time (a minute of frames would not fit in memory).
struct RecordedClipCost
{
    double encodeCpuSec = 0; // thread CPU time spent in CAviWriter::WriteFrame
    int framesDecoded = 0;
};

// Writes frameCount frames (frame(i), 25 fps) to path with CAviWriter, then
// decodes the file and calls decoded(i, bgr) for each frame in order. False
// when the file cannot be written or decodes to another number of frames.
bool RecordAndReplay(const std::string& path, int frameCount, const std::function<cv::Mat(int)>& frame,
                     const std::function<void(int, const cv::Mat&)>& decoded,
                     RecordedClipCost* cost = nullptr);

// Thread CPU time in seconds.
double ThreadCpuSec();
