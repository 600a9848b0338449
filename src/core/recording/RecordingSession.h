#pragma once

#include "capture/DeviceList.h"
#include "recording/CameraChannel.h"
#include "recording/IRecordingIndex.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

// The owner of a recording run: its cameras (one CameraChannel each), their
// files, the run flag and the snapshot requests. The window issues commands
// and listens to the signals, which are all emitted on the thread the session
// lives on (the GUI thread).
class RecordingSession : public QObject, public ICameraChannelHost
{
    Q_OBJECT

  public:
    struct Camera
    {
        int deviceIndex = 0; // 0-based position in the device list
        DeviceEntry device;
        MotionSettings motion;
        RecordingQuality quality = RecordingQuality::Standard;
        DeviceEntry detect{}; // a second stream for motion detection (none: empty location)
    };
    struct Plan
    {
        std::vector<Camera> cameras;
        std::string recordFolder; // ends in '/'
        bool timeLabel = true;
        std::chrono::seconds segmentLength{15 * 60};
        ChannelTiming timing;
        // Seams for tests: a manual clock, scripted cameras, files made inline.
        ChannelClock* clock = nullptr;
        SourceOpenerFn openSource;
        FileThread fileThread = FileThread::Own;
        PictureBoard* pictures = nullptr;
        OpenRecordings* openRecordings = nullptr;
    };

    explicit RecordingSession(IRecordingIndex* index, QObject* parent = nullptr);
    ~RecordingSession() override; // stops and waits for the cameras

    // Starts every camera on its own thread; they open in parallel. False
    // while a run is still going or ending.
    bool Start(const Plan& plan);
    // Asks the run to end; returns at once. recordingEnded follows when every
    // camera is closed and every file finished.
    void Stop();
    // A JPEG of every camera's next frame. False when no run is going.
    bool RequestSnapshot();
    // Every camera finishes its file and goes on in a new one (the recording
    // folder was made anew).
    void StartNewFiles();
    bool IsRunning() const { return !m_channels.empty(); }

    int CameraCount() const { return int(m_channels.size()); }
    int LiveCameraCount() const;
    CameraState State(int slot) const;

    // Previews: the size a camera's preview is wanted at, and whether any is
    // (a minimised or hidden window wants none).
    void SetPreviewSize(int slot, int width, int height);
    void SetPreviewEnabled(bool enabled);
    std::shared_ptr<const PreviewImage> TakePreview(int slot);

  signals:
    void previewReady(int slot);
    void cameraStateChanged(int slot, CameraState state, qint64 sinceMs);
    void fileStarted(int slot, const QString& path);
    void fileFinished(int slot, const QString& path, RecordingEnd end);
    void writeProblem(int slot, WriteProblem problem, const QString& detail);
    void snapshotSaved(int slot, const QString& path, bool saved);
    // A camera sees motion (active, since startMs), or its event is over.
    void motionChanged(int slot, bool active, qint64 startMs);
    void motionEvent(int slot, qint64 startMs, qint64 endMs);
    void recordingEnded();

  private:
    // ICameraChannelHost, called on the cameras' threads.
    void OnCameraState(int slot, CameraState state, int64_t sinceMs) override;
    void OnPreviewReady(int slot) override;
    void OnFileStarted(int slot, const std::string& path) override;
    void OnFileFinished(int slot, const FinishedFile& file) override;
    void OnWriteProblem(int slot, WriteProblem problem, const std::string& detail) override;
    void OnSnapshotSaved(int slot, const std::string& path, bool saved) override;
    void OnMotion(int slot, bool active, int64_t startMs, int64_t endMs) override;
    void OnChannelEnded(int slot) override;

    void ChannelEnded(); // GUI thread
    void ApplyPreviewSize(int slot);
    // "摄像头 3 (name)" for the log.
    std::string CameraTitle(int slot) const;

    IRecordingIndex* const m_index;
    std::vector<std::unique_ptr<CameraChannel>> m_channels;
    std::vector<CameraState> m_states;
    std::vector<std::string> m_titles;
    std::vector<std::pair<int, int>> m_previewSizes;
    bool m_previewEnabled = true;
    int m_channelsRunning = 0;
    std::atomic<uint64_t> m_snapshotGeneration{0};
    // Each slot's preview notification is queued at most once at a time.
    std::unique_ptr<std::atomic<bool>[]> m_previewQueued;
};

Q_DECLARE_METATYPE(CameraState)
Q_DECLARE_METATYPE(WriteProblem)
Q_DECLARE_METATYPE(RecordingEnd)
