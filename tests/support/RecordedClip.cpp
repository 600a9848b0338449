/*
 * Runs frames through CAviWriter into a file and decodes that file back with OpenCV's FFmpeg
 * backend, handing each decoded picture to a callback. Encoding CPU time is measured per thread
 * around each WriteFrame only, so producing the frames is left out.
 */
#include "RecordedClip.h"

#include "recording/CAviWriter.h"

#include <opencv2/videoio.hpp>

#include <ctime>

double ThreadCpuSec()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return now.tv_sec + now.tv_nsec / 1e9;
}

bool RecordAndReplay(const std::string& path, int frameCount, const std::function<cv::Mat(int)>& frame,
                     const std::function<void(int, const cv::Mat&)>& decoded, RecordedClipCost* cost)
{
    RecordedClipCost spent;
    {
        CAviWriter writer;
        if (!writer.Open(path))
            return false;
        // Timestamps start at the clock's zero point and step by i * 1000 / kFps ms in integer
        // division; with kFps 25, frame 3 gets 120 ms.
        const CAviWriter::Clock::time_point origin{};
        for (int i = 0; i < frameCount; ++i) {
            const cv::Mat picture = frame(i);
            const double before = ThreadCpuSec();
            const auto result =
                writer.WriteFrame(picture, origin + std::chrono::milliseconds(i * 1000 / CAviWriter::kFps));
            spent.encodeCpuSec += ThreadCpuSec() - before;
            if (result != CAviWriter::WriteResult::Written)
                return false;
        }
        if (!writer.Close())
            return false;
    }
    // The writer's scope has ended, so the file is closed before it is decoded.
    cv::VideoCapture capture(path, cv::CAP_FFMPEG);
    cv::Mat image;
    while (capture.isOpened() && capture.read(image))
        decoded(spent.framesDecoded++, image);
    if (cost)
        *cost = spent;
    return spent.framesDecoded == frameCount;
}
