/*
 * Keeps the web server's view of the recorder. The service's thread calls RunStarted, the camera
 * and event updates and RunEnded to change a copy of the cameras and the run's status under
 * m_mutex, and the server's threads read copies of it. Reads that also touch the disk or the
 * settings file take what they need under the lock and release it before the slow part. Snapshots
 * and motion settings go to the callbacks given at construction and are not carried out here.
 */
#include "service/RecorderWebBackend.h"

#include "app/Settings.h"
#include "index/DiskSpace.h"

#include <algorithm>

RecorderWebBackend::RecorderWebBackend(PictureBoard& pictures, std::function<void()> requestSnapshot,
                                       std::function<void(int, bool)> storeMotion)
    : m_pictures(pictures), m_requestSnapshot(std::move(requestSnapshot)),
      m_storeMotion(std::move(storeMotion))
{
}

void RecorderWebBackend::RunStarted(const std::vector<WebCamera>& cameras, const std::string& recordFolder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_cameras = cameras;
    m_recordFolder = recordFolder;
    m_recording = true;
    // A new run shows no last event until its first MotionEvent.
    m_lastEventCamera = 0;
    m_lastEventMs = 0;
}

void RecorderWebBackend::RunEnded()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recording = false;
    // The camera list is kept after a run, so Cameras still names every camera, each shown idle
    // and without motion.
    for (WebCamera& camera : m_cameras) {
        camera.link = CameraLink::Idle;
        camera.motion = false;
    }
}

void RecorderWebBackend::CameraState(int slot, CameraLink link)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // slot is an index into the list given to RunStarted; a slot outside it is ignored.
    if (slot >= 0 && size_t(slot) < m_cameras.size())
        m_cameras[size_t(slot)].link = link;
}

void RecorderWebBackend::CameraMotion(int slot, bool motion)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot >= 0 && size_t(slot) < m_cameras.size())
        m_cameras[size_t(slot)].motion = motion;
}

void RecorderWebBackend::MotionEvent(int slot, int64_t startMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (slot >= 0 && size_t(slot) < m_cameras.size()) {
        // The camera's number is stored, not the slot, since the number is what Status reports.
        m_lastEventCamera = m_cameras[size_t(slot)].number;
        m_lastEventMs = startMs;
    }
}

std::vector<WebCamera> RecorderWebBackend::Cameras() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_cameras;
}

WebStatus RecorderWebBackend::Status() const
{
    WebStatus status;
    std::string folder;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        status.recording = m_recording;
        status.lastEventCamera = m_lastEventCamera;
        status.lastEventMs = m_lastEventMs;
        folder = m_recordFolder;
    }
    // Free space is measured outside the lock, so a slow disk query does not hold up the service's
    // thread; freeBytes keeps its default when there is no folder or the query fails.
    uint64_t bytes = 0;
    if (!folder.empty() && WritableBytes(folder, bytes))
        status.freeBytes = int64_t(bytes);
    return status;
}

WebPicture RecorderWebBackend::LatestPicture(int camera) const
{
    const PictureBoard::Picture picture = m_pictures.Latest(camera);
    return {picture.sequence, picture.frame};
}

bool RecorderWebBackend::TakeSnapshot()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // The lock is released before the callback runs, so the callback may call back into this
        // object.
        if (!m_recording)
            return false;
    }
    m_requestSnapshot();
    return true;
}

std::vector<WebCameraSettings> RecorderWebBackend::CameraSettings() const
{
    std::vector<int> numbers;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        for (const WebCamera& camera : m_cameras)
            numbers.push_back(camera.number);
    }
    // The file is replaced whole by every write, so reading it here, beside
    // the service's writes, sees one version or the other.
    const Settings settings;
    std::vector<WebCameraSettings> list;
    for (int number : numbers)
        list.push_back({number, settings.Get(Settings::kMotion, number - 1) == 1});
    return list;
}

bool RecorderWebBackend::SetMotionDetection(int camera, bool on)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Only numbers in the current camera list are accepted; the write itself runs through
        // m_storeMotion outside the lock.
        if (std::none_of(m_cameras.begin(), m_cameras.end(),
                         [camera](const WebCamera& c) { return c.number == camera; }))
            return false;
    }
    m_storeMotion(camera, on);
    return true;
}
