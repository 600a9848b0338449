#pragma once

#include "ManualClock.h"
#include "capture/CaptureSource.h"
#include "capture/SourceOpener.h"

#include <opencv2/core/mat.hpp>

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

// A camera that lives on a ManualClock and does what its script says at each
// moment (ms since the clock was made): whether it can be opened, whether
// it delivers frames, whether they decode. Frames come at a fixed rate and
// carry their number and time (FrameStamp), so a test can follow them into
// the files.
struct CameraScript
{
    int framesPerSecond = 25;
    int width = 320;
    int height = 240;
    std::function<bool(int64_t ms)> opens = [](int64_t) { return true; };
    std::function<bool(int64_t ms)> delivers = [](int64_t) { return true; };
    std::function<bool(int64_t ms)> decodes = [](int64_t) { return true; };
};

class ScriptedCameras
{
  public:
    explicit ScriptedCameras(ManualClock& clock);

    // The script of the camera at a device index (the same for all when only one is given).
    void SetScript(CameraScript script) { m_scripts = {std::move(script)}; }
    void SetScripts(std::vector<CameraScript> scripts) { m_scripts = std::move(scripts); }

    // Puts the scripted cameras in the place of the real ones.
    SourceOpenerFn Opener();

    // Clock times (ms) of every attempt to open, per device index.
    std::vector<int64_t> OpenAttempts(int deviceIndex) const;

  private:
    ManualClock& m_clock;
    std::vector<CameraScript> m_scripts;
    mutable std::mutex m_mutex;
    std::vector<std::vector<int64_t>> m_attempts;
};
