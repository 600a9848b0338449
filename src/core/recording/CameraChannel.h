#pragma once

#include "capture/CCameraDS.h"
#include "capture/DeviceList.h"
#include "capture/PacketDecoder.h"
#include "motion/MotionDetector.h"
#include "recording/CAviWriter.h"
#include "recording/ChannelClock.h"
#include "recording/DetectStream.h"
#include "recording/FrameConverter.h"
#include "recording/IRecordingIndex.h"
#include "recording/PictureBoard.h"
#include "recording/SegmentRoller.h"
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

// A preview picture ready to paint: 32-bit BGRA (Qt's RGB32), already at the
// size the cell shows it.
struct PreviewImage
{
    std::vector<uint8_t> pixels;
    int width = 0;
    int height = 0;
    int bytesPerLine = 0;
};

// A finished recording file, for the log and the window.
struct FinishedFile
{
    std::string path;
    RecordingEnd end = RecordingEnd::Clean;
    int64_t startMs = 0;  // its first frame, Unix ms
    int64_t endMs = 0;    // the end of its last slot
    int64_t pictures = 0; // frames encoded
    int64_t frames = 0;   // frames a player counts (pictures and the repeats between them)
    int64_t dropped = 0;  // frames the camera delivered that could not be used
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
    // A file is finished: what it holds.
    virtual void OnFileFinished(int slot, const FinishedFile& file) = 0;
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
    // A camera whose pictures do not decode for this long (or have not since
    // it was opened) is lost as well, whatever its connection does.
    std::chrono::milliseconds noPictureLostAfter{3000};
    // Waits before each new attempt to open a lost camera: the last one
    // repeats. A camera that delivered pictures again starts over.
    std::vector<std::chrono::milliseconds> reopenBackoff{
        std::chrono::milliseconds(1000), std::chrono::milliseconds(2000), std::chrono::milliseconds(4000),
        std::chrono::milliseconds(5000)};
    // How long an open may take (a network camera that does not answer).
    std::chrono::milliseconds openTimeout{5000};
    SegmentTiming files;
};

struct ChannelConfig
{
    int slot = 0;        // position in the run
    int deviceIndex = 0; // 0-based; file numbers are deviceIndex + 1
    DeviceEntry device;
    std::string recordFolder; // with its trailing '/'
    bool timeLabel = true;
    RecordingQuality quality = RecordingQuality::Standard;
    MotionSettings motion;
    // A second stream of the camera on which motion is detected in place of
    // the recorded one; none when its location is empty.
    DeviceEntry detect;
    // Length of a recording file; the settings give whole minutes.
    std::chrono::seconds segmentLength{15 * 60};
    ChannelTiming timing;
    IRecordingIndex* index = nullptr; // may be null (nothing indexed)
    ChannelClock* clock = nullptr;    // null: the system's
    SourceOpenerFn openSource;        // null: OpenCaptureSource
    FileThread fileThread = FileThread::Own;
    PictureBoard* pictures = nullptr; // viewers outside the window; may be null
    // The files being written, which the index never recycles or repairs; may be null.
    OpenRecordings* openRecordings = nullptr;
};

// One camera of a run on a thread of its own: opens the camera, grabs, burns
// in the time label, feeds the preview, takes snapshots and writes the
// recording, cut into segments. No camera ever waits for another. A camera
// that is lost is closed at once and reopened with back-off until the run
// stops; each stretch of footage goes to files of its own.
class CameraChannel : private SegmentRoller::Listener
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

    // The recording folder went (or was replaced): the current file is
    // finished and the next frame starts a new one.
    void StartNewFile();
    // Serves a snapshot with the next frame, once per generation.
    void RequestSnapshot(uint64_t generation);
    // Size the preview is wanted at; 0 x 0 while nothing shows it.
    void SetPreviewSize(int width, int height);
    // The newest preview picture, or nullptr. Taking it lets the channel
    // make the next one: previews never queue up.
    std::shared_ptr<const PreviewImage> TakePreview();

    int Slot() const { return m_config.slot; }

  private:
    // How long a stored stream may take to bring its first key frame, beyond
    // the time any camera has to deliver a picture.
    static constexpr std::chrono::milliseconds kFirstKeyFrameWait{10000};

    void Run();
    // How long the camera may go without a picture before it is lost.
    std::chrono::milliseconds NoPictureLimit() const;
    // One stretch with the camera open; returns when it is lost or stopping.
    // True when it delivered a picture.
    bool RecordWhileLive();
    // The files' writer for a camera recorded at that quality (made anew when
    // the quality a camera can be recorded at changed).
    void MakeFiles(RecordingQuality quality);
    // Whether the open camera's own stream is stored; else it is recorded
    // as pictures (a source without packets for a 原始 camera).
    bool ChoosePacketRecording();
    void ProcessFrame();
    // What every decoded picture in m_picture serves: motion detection (detect),
    // the time label, a snapshot due, and, for a picture at the recording's
    // rate (paced), the preview and the web's viewers. camera: the picture as
    // the camera gave it, for the person check.
    void ShowPicture(int64_t wallMs, bool paced, bool detect, bool snapshotDue, const Picture& camera);
    // A packet of the camera's own stream: stored, and handed to the decoder
    // as far as its pictures are needed.
    void ProcessPacket();
    // A picture of a stored stream, on the decoder's thread: preview,
    // snapshots, viewers and motion.
    void UsePicture(const Picture& picture, const PacketDecoder::Moment& moment);
    // Tells the log, at most once a minute and when the stream ends, how many
    // pictures the decoder could not keep up with.
    void ReportDecoding(bool ending, ChannelClock::TimePoint now);
    // Motion is detected on the recorded stream (on, and no second stream).
    bool MotionOnThisStream() const;
    // A preview cell or a web viewer wants the camera's pictures now.
    bool Watched() const;
    bool WaitUnlessStopping(std::chrono::milliseconds wait);
    void SetState(CameraState state, int64_t sinceMs);

    // SegmentRoller::Listener
    void OnFileStarted(const std::string& path, int64_t startWallMs) override;
    void OnFileFinished(const RecordingWriter& writer, RecordingEnd end) override;
    void OnWriteProblem(WriteProblem problem, const std::string& detail) override;
    void OnSpaceNeeded() override;

    void SaveSnapshot(int64_t wallMs);
    void MakePreview();
    // Motion in a picture's luma (plane, its size and stride); camera is the
    // picture as the camera gave it.
    void DetectMotion(const uint8_t* plane, int width, int height, int stride, int64_t wallMs,
                      const Picture& camera);
    void Found(const MotionUpdate& update);
    // Reports and indexes what motion detection found, on this stream (on
    // whichever thread decodes it) or on the second one.
    void TakeDetected();
    void EndMotion(const MotionEvent& event);

    const ChannelConfig m_config;
    ICameraChannelHost& m_host;
    ChannelClock& m_clock;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_newFileWanted{false};

    CCameraDS m_camera;
    CameraState m_state = CameraState::Connecting;
    ChannelClock::TimePoint m_lastPicture{}; // last decoded picture, or the open
    FrameConverter m_converter;
    TimeLabel m_label;
    MotionDetector m_motion;
    std::unique_ptr<DetectStream> m_detect; // motion from a second stream
    PictureScaler m_previewScaler;
    SnapshotWriter m_snapshots;
    AVFrame* m_picture = nullptr;       // the recording's YUV picture of the frame
    RecordingPictureSize m_pictureSize; // of the footage going to the current file
    std::unique_ptr<SegmentRoller> m_files;
    RecordingQuality m_filesQuality = RecordingQuality::Standard; // what m_files writes
    bool m_packetMode = false;                                    // the open camera's packets are stored
    bool m_warnedNoPackets = false;
    PacketFormat m_packetFormat; // of the stored stream's last packet
    // The stored stream's pictures are decoded on a thread of their own; it
    // lives while the camera is open.
    std::unique_ptr<PacketDecoder> m_decoder;
    // Set on the decoder's thread by the first picture since the camera
    // opened: from then on the stream is alive while its packets come.
    std::atomic<bool> m_decodedSinceOpen{false};
    std::atomic<int64_t> m_firstDecodedWallMs{0};
    static constexpr std::chrono::minutes kDecodingReport{1};
    ChannelClock::TimePoint m_decodingReportedAt{};
    uint64_t m_droppedReported = 0;
    uint64_t m_decodedReported = 0;
    // Frames without a file, and a stored stream's pictures (on the
    // decoder's thread), feed preview and snapshots at the recording's rate.
    ChannelClock::TimePoint m_paceOrigin{};
    int64_t m_paceSlot = -1;

    std::atomic<uint64_t> m_snapshotWanted{0};
    std::atomic<uint64_t> m_snapshotServed{0};
    // What motion detection found, for the camera's thread to report.
    std::mutex m_foundMutex;
    std::vector<MotionUpdate> m_found;

    std::atomic<int> m_previewWidth{0};
    std::atomic<int> m_previewHeight{0};
    std::mutex m_previewMutex;
    std::shared_ptr<PreviewImage> m_previewWaiting;           // made, not yet taken
    std::vector<std::shared_ptr<PreviewImage>> m_previewPool; // reused once the GUI let go
};
