/*
 * Runs motion detection on its own thread: Start launches Run, which opens the detection stream,
 * hands each picture's luma plane to the motion detector, and after a loss or a failed open waits
 * out a backoff delay and tries again. Results pass from this thread to the caller through
 * m_found, guarded by m_foundMutex: Found appends, Take empties. Stop sets m_stop, then wakes the
 * clock wait and the camera, and joins.
 */
#include "recording/DetectStream.h"

#include "app/Log.h"
#include "recording/FrameConverter.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <opencv2/core/mat.hpp>

#include <algorithm>

DetectStream::DetectStream(Config config, ChannelClock& clock)
    : m_config(std::move(config)), m_clock(clock), m_motion(m_config.motion)
{
}

DetectStream::~DetectStream()
{
    // Joining here matters: destroying a std::thread that is still joinable calls std::terminate.
    Stop();
}

void DetectStream::Start()
{
    // Call once: assigning to a std::thread that is still joinable calls std::terminate.
    m_thread = std::thread(&DetectStream::Run, this);
}

void DetectStream::Stop()
{
    // The flag is stored before Notify, so a WaitUntil in Run sees it on its next check.
    m_stop.store(true);
    m_clock.Notify();
    m_camera.Interrupt();
    if (m_thread.joinable())
        m_thread.join();
}

std::vector<MotionUpdate> DetectStream::Take()
{
    std::lock_guard<std::mutex> lock(m_foundMutex);
    // The swap hands over the whole list and leaves m_found empty in one step under the lock.
    std::vector<MotionUpdate> found;
    found.swap(m_found);
    return found;
}

void DetectStream::Found(const MotionUpdate& update)
{
    // An update with neither a start nor an end carries nothing, so it is not queued.
    if (!update.startedMs && !update.ended)
        return;
    std::lock_guard<std::mutex> lock(m_foundMutex);
    m_found.push_back(update);
}

void DetectStream::Run()
{
    const std::string number = std::to_string(m_config.cameraNumber);
    SetThreadName("detect " + number);
    SetThreadLogSubject("摄像头 " + number + " 检测码流 (" + m_config.device.Name() + ")");
    // Indexes reopenBackoff. It goes back to 0 only after a stretch that delivered a picture, so
    // opens that keep failing climb the list.
    size_t attempt = 0;
    while (!m_stop.load()) {
        OpenRequest request;
        request.width = MotionDetector::kWorkWidth;
        request.height = MotionDetector::kWorkHeight;
        request.framesPerSecond = 25;
        request.deadline = m_clock.Now() + m_config.openTimeout;
        request.cancel = &m_stop;
        const bool opened = m_camera.Open(m_config.device, request, m_config.openSource);
        if (opened) {
            if (DetectWhileLive())
                attempt = 0;
            // A stretch of motion ends with the stream's stretch.
            MotionUpdate finished;
            // Finish closes any open motion stretch, so a stretch never spans a reconnect.
            finished.ended = m_motion.Finish();
            Found(finished);
            m_camera.Close();
        }
        if (m_stop.load())
            break;
        const auto& backoff = m_config.reopenBackoff;
        // With backoff {1s, 2s, 5s}, attempts 0, 1 and 2 wait 1, 2 and 5 s, and every later
        // attempt waits 5 s. With an empty list each wait is 1 s.
        const std::chrono::milliseconds wait = backoff.empty()
                                                   ? std::chrono::milliseconds(1000)
                                                   : backoff[std::min(attempt, backoff.size() - 1)];
        ++attempt;
        m_clock.WaitUntil(m_clock.Now() + wait, [this] { return m_stop.load(); });
    }
    m_camera.Close();
}

bool DetectStream::DetectWhileLive()
{
    bool delivered = false;
    FrameConverter converter;
    AVFrame* luma = av_frame_alloc();
    // The loss deadline counts from the last valid picture: frames that Retrieve rejects do not
    // push it back.
    ChannelClock::TimePoint lastPicture = m_clock.Now();
    while (!m_stop.load() && luma) {
        const CaptureSource::GrabResult result = m_camera.Grab(lastPicture + m_config.lostAfter);
        if (result != CaptureSource::GrabResult::Frame)
            break;
        // Taken before Retrieve, from the grabbed frame's steady-clock time mapped to Unix
        // milliseconds.
        const int64_t wallMs = m_clock.WallMsOf(m_camera.FrameTime());
        const Picture* picture = m_camera.Retrieve();
        if (!picture || !picture->IsValid())
            continue;
        lastPicture = m_clock.Now();
        delivered = true;
        // Decoders give planar YUV, whose first plane is the luma; anything
        // else is converted.
        const uint8_t* plane = picture->data[0];
        int width = picture->width, height = picture->height, stride = picture->linesize[0];
        if (!picture->LumaFirst()) {
            // Odd sizes are rounded down to even for 4:2:0, so 641x481 becomes 640x480. A failed
            // preparation or conversion skips only this picture.
            if (!PrepareWritableFrame(luma, picture->width & ~1, picture->height & ~1) ||
                !converter.Convert(*picture, luma))
                continue;
            plane = luma->data[0];
            width = luma->width;
            height = luma->height;
            stride = luma->linesize[0];
        }
        Found(m_motion.Feed(plane, width, height, stride, wallMs));
        if (m_motion.WantsPersonCheck(wallMs)) {
            // Wraps the plane without copying it. The plane stays valid until the next Grab, and
            // that is after CheckPerson returns.
            const cv::Mat grey(height, width, CV_8UC1, const_cast<uint8_t*>(plane), size_t(stride));
            m_motion.CheckPerson(grey, wallMs);
        }
    }
    av_frame_free(&luma);
    // Run uses the result to decide whether to reset the backoff.
    return delivered;
}
