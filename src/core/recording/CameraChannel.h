#pragma once

#include "capture/CCameraDS.h"
#include "capture/DeviceList.h"
#include "motion/MotionDetector.h"
#include "recording/CAviWriter.h"
#include "recording/FrameConverter.h"
#include "recording/IRecordingIndex.h"
#include "recording/RecordingFileWorker.h"
#include "recording/SnapshotWriter.h"
#include "recording/TimeLabel.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct AVFrame;

enum class CameraState
{
    Connecting, // not yet delivering since the run started
    Live,       // delivering frames
    Lost,       // stopped delivering; being reopened
};

// Why a camera's frames are not reaching the disk.
enum class WriteProblem
{
    None,          // they are (again)
    NoSpace,       // the disk is full and nothing could be freed yet
    CannotCreate,  // the folder cannot be written (read-only, no permission, gone)
};

// A preview picture ready to paint: 32-bit BGRA (Qt's RGB32), already at the
// size the cell shows it.
struct PreviewImage
{
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
};

// What a channel reports. Called on the channel's own threads; implementations
// hand it on (the session queues it to the GUI thread).
class ICameraChannelHost
{
  public:
    virtual ~ICameraChannelHost() = default;
    virtual void OnCameraState(int slot, CameraState state, int64_t sinceMs) = 0;
    virtual void OnPreviewReady(int slot) = 0;
    virtual void OnFileStarted(int slot, const std::string& path) = 0;
    // A file is finished: frames from its first (startMs) to the end of its
    // last slot (endMs), Unix ms.
    virtual void OnFileFinished(int slot, const std::string& path, RecordingEnd end, int64_t startMs, int64_t endMs,
                                int64_t frames) = 0;
    virtual void OnWriteProblem(int slot, WriteProblem problem, const std::string& detail) = 0;
    virtual void OnSnapshotSaved(int slot, const std::string& path, bool saved) = 0;
    // Motion seen (active, since startMs) or over (a whole event, startMs to endMs).
    virtual void OnMotion(int slot, bool active, int64_t startMs, int64_t endMs) = 0;
    virtual void OnChannelEnded(int slot) = 0;
};

// Timing of a channel; tests shorten it.
struct ChannelTiming
{
    // A camera that delivers nothing for this long is lost.
    std::chrono::milliseconds lostAfter{2000};
    // Waits before each new attempt to open a lost camera: the last one repeats.
    std::vector<std::chrono::milliseconds> reopenBackoff{std::chrono::milliseconds(1000),
                                                         std::chrono::milliseconds(2000),
                                                         std::chrono::milliseconds(4000),
                                                         std::chrono::milliseconds(5000)};
    // How long an open may take (a network camera that does not answer).
    std::chrono::milliseconds openTimeout{5000};
    // Wait before trying again to create a file after the disk was full or
    // the folder could not be written.
    std::chrono::milliseconds fileRetry{3000};
    // After a full disk the first tries come sooner: the recycler is freeing
    // space at that very moment.
    std::chrono::milliseconds noSpaceQuickRetry{500};
    int noSpaceQuickTries = 4;
    // A segment's next file is created this long before it is needed.
    std::chrono::seconds prepareAhead{3};
};

struct ChannelConfig
{
    int slot = 0;        // position in the run
    int deviceIndex = 0; // 0-based; file numbers are deviceIndex + 1
    DeviceEntry device;
    std::string recordFolder; // with its trailing '/'
    bool timeLabel = true;
    MotionSettings motion;
    // Length of a recording file; the settings give whole minutes.
    std::chrono::seconds segmentLength{15 * 60};
    ChannelTiming timing;
    IRecordingIndex* index = nullptr; // may be null (nothing indexed)
};

// One camera of a run on a thread of its own: opens the camera, grabs, burns
// in the time label, feeds the preview, takes snapshots and writes the
// recording, cut into segments. No camera ever waits for another. A camera
// that is lost is closed at once and reopened with back-off until the run
// stops; each stretch of footage goes to files of its own.
class CameraChannel
{
  public:
    CameraChannel(ChannelConfig config, ICameraChannelHost& host);
    ~CameraChannel(); // stops and joins
    CameraChannel(const CameraChannel&) = delete;
    CameraChannel& operator=(const CameraChannel&) = delete;

    void Start();
    // Asks the channel to finish: returns at once; OnChannelEnded follows
    // when its files are finished.
    void RequestStop();
    void Join();

    // Serves a snapshot with the next frame, once per generation.
    void RequestSnapshot(uint64_t generation);
    // Size the preview is wanted at; 0 x 0 while nothing shows it.
    void SetPreviewSize(int width, int height);
    // The newest preview picture, or nullptr. Taking it lets the channel
    // make the next one: previews never queue up.
    std::shared_ptr<const PreviewImage> TakePreview();

    int Slot() const { return m_config.slot; }

  private:
    void Run();
    // One stretch with the camera open; returns when it is lost or stopping.
    void RecordWhileLive();
    void ProcessFrame();
    bool WaitUnlessStopping(std::chrono::milliseconds wait);
    void SetState(CameraState state, int64_t sinceMs);

    // Files.
    void OnFileOpened(RecordingFileWorker::Opened opened); // file thread
    void OnFileClosed(CAviWriter& writer, bool complete);  // file thread
    void TakeOpenedFiles();
    void RequestFile(time_t start);
    void PrepareNextSegment(int64_t wallMs);
    void SwitchSegmentIfDue(int64_t wallMs);
    void FinishCurrentFile();
    void HandleWriteFailure();
    void ReportProblem(WriteProblem problem, const std::string& detail);
    bool WriterWants(CaptureSource::Clock::time_point captureTime) const;

    void SaveSnapshot(int64_t wallMs);
    void MakePreview();
    void DetectMotion(int64_t wallMs);
    void EndMotion(const MotionEvent& event);
    // The file in which a moment of the current stretch was recorded.
    std::string FileAt(int64_t wallMs) const;

    const ChannelConfig m_config;
    ICameraChannelHost& m_host;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::mutex m_stopMutex;
    std::condition_variable m_stopWake;

    CCameraDS m_camera;
    CameraState m_state = CameraState::Connecting;
    FrameConverter m_converter;
    TimeLabel m_label;
    MotionDetector m_motion;
    // Recent files (start, path), newest last: an event may start in the one
    // before the current file.
    std::vector<std::pair<int64_t, std::string>> m_recentFiles;
    PictureScaler m_previewScaler;
    SnapshotWriter m_snapshots;
    AVFrame* m_picture = nullptr; // the recording's YUV picture of the frame

    // Recording files: the one being written and the next segment's, made ahead.
    std::unique_ptr<RecordingFileWorker> m_files;
    std::mutex m_openedMutex;
    std::vector<RecordingFileWorker::Opened> m_opened; // filled on the file thread
    std::atomic<bool> m_openedWaiting{false};
    std::unique_ptr<CAviWriter> m_writer;
    std::unique_ptr<CAviWriter> m_nextWriter;
    time_t m_writerStart = 0;     // time in the current file's name
    time_t m_nextStart = 0;       // time in the next file's name
    uint64_t m_pendingTicket = 0; // the file asked for now (none: 0)
    uint64_t m_nextTicket = 0;    // the next segment's file asked for (none: 0)
    int64_t m_lastWallMs = 0;     // the last frame written
    CaptureSource::Clock::time_point m_fileRetryAt{};
    WriteProblem m_problem = WriteProblem::None;
    int m_noSpaceTries = 0; // files asked for since the disk was found full
    // Frames without a file still feed preview and snapshots, at the
    // recording's rate.
    CaptureSource::Clock::time_point m_paceOrigin{};
    int64_t m_paceSlot = -1;

    std::atomic<uint64_t> m_snapshotWanted{0};
    uint64_t m_snapshotServed = 0;

    std::atomic<int> m_previewWidth{0};
    std::atomic<int> m_previewHeight{0};
    std::mutex m_previewMutex;
    std::shared_ptr<PreviewImage> m_previewWaiting;             // made, not yet taken
    std::vector<std::shared_ptr<PreviewImage>> m_previewPool; // reused once the GUI let go
};
