#pragma once

#include "web/WebBackend.h"

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>

// A recorder for the web server's tests: cameras whose pictures change 25
// times a second (a bright bar moving across grey; a lost camera keeps its
// last one), states and status as a test sets them, and counts of what the
// server asked.
class FakeWebBackend : public WebBackend
{
  public:
    FakeWebBackend();

    void SetCameras(std::vector<WebCamera> cameras);
    void SetStatus(const WebStatus& status);
    void SetIndexPath(const std::string& path);
    void SetRecording(bool recording);
    // grain: noise all over, so that every JPEG picture is large.
    void SetPictureSize(int width, int height, bool grain = false);

    std::vector<WebCamera> Cameras() const override;
    WebStatus Status() const override;
    WebPicture LatestPicture(int camera) const override;
    std::string IndexPath() const override;
    bool TakeSnapshot() override;
    // Every camera starts with motion detection on; a change is kept at once.
    std::vector<WebCameraSettings> CameraSettings() const override;
    bool SetMotionDetection(int camera, bool on) override;

    int Snapshots() const { return m_snapshots; }
    int64_t PictureRequests() const { return m_pictureRequests; }

  private:
    mutable std::mutex m_mutex;
    std::vector<WebCamera> m_cameras;
    WebStatus m_status;
    std::string m_indexPath;
    int m_width = 320;
    int m_height = 240;
    bool m_grain = false;
    std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
    mutable std::map<int, WebPicture> m_latest;
    std::map<int, bool> m_motionOff; // camera number: switched off
    std::atomic<int> m_snapshots{0};
    mutable std::atomic<int64_t> m_pictureRequests{0};
};
