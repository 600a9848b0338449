#pragma once

#include "capture/CCameraDS.h"
#include "capture/DeviceList.h"
#include "motion/MotionDetector.h"
#include "recording/ChannelClock.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Motion detection on a camera's second, smaller stream, on a thread of its
// own: the recorded stream's thread never waits for this one's network, and
// this one decodes every picture of a stream small enough for that to be
// cheap. It is opened, lost and opened again like any camera; what it finds
// is collected for the camera's thread, which reports it and indexes it
// against the recorded stream's files.
class DetectStream
{
  public:
    struct Config
    {
        DeviceEntry device;
        int cameraNumber = 1; // for the thread's name and the log
        MotionSettings motion;
        std::chrono::milliseconds lostAfter{2000};
        std::chrono::milliseconds openTimeout{5000};
        std::vector<std::chrono::milliseconds> reopenBackoff;
        SourceOpenerFn openSource; // null: OpenCaptureSource
    };

    DetectStream(Config config, ChannelClock& clock);
    ~DetectStream(); // stops and joins
    DetectStream(const DetectStream&) = delete;
    DetectStream& operator=(const DetectStream&) = delete;

    void Start();
    void Stop(); // returns once the thread has ended

    // What was found since the last call, oldest first.
    std::vector<MotionUpdate> Take();

  private:
    void Run();
    bool DetectWhileLive();
    void Found(const MotionUpdate& update);

    const Config m_config;
    ChannelClock& m_clock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    CCameraDS m_camera;
    MotionDetector m_motion;
    std::mutex m_foundMutex;
    std::vector<MotionUpdate> m_found;
};
