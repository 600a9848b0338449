#pragma once

#include "recording/PictureBoard.h"
#include "web/WebBackend.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// What the web server sees of the recorder: a copy of the cameras' states and
// the run's status, kept by the service on its thread and read by the
// server's threads under a lock, and the cameras' newest pictures from the
// picture board. Nothing here ever waits for a camera, a file or the index.
// Changes (a snapshot, a camera's settings) are handed to the service, which
// carries them out on its own thread, where the options dialog writes too.
class RecorderWebBackend : public WebBackend
{
  public:
    // storeMotion(camera number, on): writes a camera's motion detection setting.
    RecorderWebBackend(PictureBoard& pictures, std::function<void()> requestSnapshot,
                       std::function<void(int, bool)> storeMotion);
    // Before the server starts.
    void SetIndexPath(const std::string& path) { m_indexPath = path; }

    // The service's thread.
    void RunStarted(const std::vector<WebCamera>& cameras, const std::string& recordFolder);
    void RunEnded();
    void CameraState(int slot, CameraLink link);
    void CameraMotion(int slot, bool motion);
    void MotionEvent(int slot, int64_t startMs);

    // WebBackend, any thread.
    std::vector<WebCamera> Cameras() const override;
    WebStatus Status() const override;
    WebPicture LatestPicture(int camera) const override;
    std::string IndexPath() const override { return m_indexPath; }
    bool TakeSnapshot() override;
    std::vector<WebCameraSettings> CameraSettings() const override;
    bool SetMotionDetection(int camera, bool on) override;

  private:
    PictureBoard& m_pictures;
    std::string m_indexPath;
    const std::function<void()> m_requestSnapshot;
    const std::function<void(int, bool)> m_storeMotion;
    mutable std::mutex m_mutex;
    std::vector<WebCamera> m_cameras;
    std::string m_recordFolder;
    bool m_recording = false;
    int m_lastEventCamera = 0;
    int64_t m_lastEventMs = 0;
};
