#pragma once

#include "capture/CaptureSource.h"
#include "capture/DeviceList.h"

#include <atomic>
#include <functional>
#include <memory>

// What the recorder asks of a camera when it opens it.
struct OpenRequest
{
    // The size the camera will be recorded at: a device that can deliver
    // several sizes is asked for the one nearest this.
    int width = 320;
    int height = 240;
    // Frames per second the recorder keeps; a device is asked for at least this.
    int framesPerSecond = 25;
    // Opening gives up at this moment (a network camera that does not answer).
    CaptureSource::Clock::time_point deadline = CaptureSource::Clock::time_point::max();
    // Set from another thread to abandon an open in progress (the run stops).
    const std::atomic<bool>* cancel = nullptr;

    bool Abandoned() const { return (cancel && cancel->load()) || CaptureSource::Clock::now() >= deadline; }
};

// Opens the camera of a device-list entry; nullptr when it cannot be opened
// (now: the caller retries later).
std::unique_ptr<CaptureSource> OpenCaptureSource(const DeviceEntry& device, const OpenRequest& request);

// Who opens a camera: OpenCaptureSource in the program; tests put scripted
// cameras in its place.
using SourceOpenerFn = std::function<std::unique_ptr<CaptureSource>(const DeviceEntry&, const OpenRequest&)>;
