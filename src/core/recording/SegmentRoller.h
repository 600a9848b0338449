#pragma once

#include "index/IndexTypes.h"
#include "recording/ChannelClock.h"
#include "recording/RecordingFileWorker.h"
#include "recording/RecordingWriter.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

struct AVFrame;
struct AVPacket;
struct PacketFormat;

// Why a camera's frames are not reaching the disk.
enum class WriteProblem
{
    None,         // they are (again)
    NoSpace,      // the disk is full and nothing could be freed yet
    CannotCreate, // the folder cannot be written (read-only, no permission, gone)
};

// When files are made, cut and tried again; tests shorten it.
struct SegmentTiming
{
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

// Where a file thread runs its work: its own thread in the program, the
// caller's in tests that must know when a file exists.
enum class FileThread
{
    Own,
    Caller,
};

// One camera's recording files, one after another: which file is being
// written, which is being made ready for the next segment, when to cut over
// to it, and when to try again after a file could not be made. Files are
// created and finished on a file thread, so the camera never waits for a
// disk; the camera's thread calls everything here.
class SegmentRoller
{
  public:
    class Listener
    {
      public:
        virtual ~Listener() = default;
        // A file's first frame is written (the camera's thread).
        virtual void OnFileStarted(const std::string& path, int64_t startWallMs) = 0;
        // A file is finished, or cut (the file thread).
        virtual void OnFileFinished(const RecordingWriter& writer, RecordingEnd end) = 0;
        virtual void OnWriteProblem(WriteProblem problem, const std::string& detail) = 0;
        // A write failed for lack of space on the folder's disk.
        virtual void OnSpaceNeeded() = 0;
    };

    struct Config
    {
        std::string folder; // with its trailing '/'
        int deviceIndex = 0;
        std::chrono::seconds segmentLength{15 * 60};
        SegmentTiming timing;
        FileThread fileThread = FileThread::Own;
        std::string threadName; // of the file thread
        RecordingQuality quality = RecordingQuality::Standard;
        OpenRecordings* openRecordings = nullptr; // the files being written, for the index
    };

    SegmentRoller(Config config, ChannelClock& clock, Listener& listener);
    ~SegmentRoller(); // Shutdown
    SegmentRoller(const SegmentRoller&) = delete;
    SegmentRoller& operator=(const SegmentRoller&) = delete;

    // Where a file may end.
    enum class Cut
    {
        Allowed, // before any encoded frame, before a key frame of a stored stream
        NotHere, // a packet that depends on the ones before it
    };

    // Before each frame: takes up files that are ready, asks for the first or
    // the next segment's file, and cuts over when the frame at wallMs belongs
    // to the next segment and the file may end before it. A stream stored as
    // it arrives can be cut at its key frames only: the first at or after the
    // segment's time starts the next file.
    void BeforeFrame(int64_t wallMs, Cut cut = Cut::Allowed);
    // Whether the current file would take a frame captured then.
    bool WantsFrame(ChannelClock::TimePoint captureTime) const;
    bool HasFile() const { return m_writer != nullptr; }
    // Whether the current file has had a frame (its format is set).
    bool FileHasFrames() const { return m_writer && m_writer->FramesWritten() > 0; }
    // Writes the picture into the current file (when it wants it).
    void Write(const AVFrame* picture, ChannelClock::TimePoint captureTime, int64_t wallMs);
    // Stores a packet of the camera's own stream in the current file. While
    // no file is open yet (the first, or one after a new stream format) the
    // packets from the last key frame on are held, so the file starts with
    // that key frame as soon as it is there.
    void WritePacket(const AVPacket& packet, const PacketFormat& format, ChannelClock::TimePoint captureTime,
                     int64_t wallMs);
    // A frame meant for the current file could not be decoded.
    void CountDroppedFrame();
    // The stretch of footage ends (a lost camera, a folder that went): the
    // file is finished; the next frame goes to a new file named from then.
    void FinishCurrent();
    // Finishes everything and ends the file thread; files still being made
    // when it stopped are removed.
    void Shutdown();

    // The file a moment of the recent footage went to: an event may start in
    // the file before the current one.
    std::string FileAt(int64_t wallMs) const;

  private:
    void OnFileOpened(RecordingFileWorker::Opened opened); // file thread
    void TakeOpenedFiles();
    void RequestFile(time_t start);
    void PrepareNextSegment(int64_t wallMs);
    void SwitchSegmentIfDue(int64_t wallMs);
    void Written(RecordingWriter::WriteResult result, bool first, int64_t wallMs);
    void WriteOnePacket(const AVPacket& packet, const PacketFormat& format,
                        ChannelClock::TimePoint captureTime, int64_t wallMs);
    void ReleaseHeld();
    void Retire(std::unique_ptr<RecordingWriter> writer);
    void HandleWriteFailure();
    void ReportProblem(WriteProblem problem, const std::string& detail);

    const Config m_config;
    ChannelClock& m_clock;
    Listener& m_listener;
    std::unique_ptr<RecordingFileWorker> m_files;

    std::mutex m_openedMutex;
    std::vector<RecordingFileWorker::Opened> m_opened; // filled on the file thread
    std::atomic<bool> m_openedWaiting{false};

    std::unique_ptr<RecordingWriter> m_writer;     // the file being written
    std::unique_ptr<RecordingWriter> m_nextWriter; // the next segment's, made ahead
    time_t m_writerStart = 0;                      // time in the current file's name
    time_t m_nextStart = 0;                        // time in the next file's name
    uint64_t m_pendingTicket = 0;                  // the file asked for now (none: 0)
    uint64_t m_nextTicket = 0;                     // the next segment's file asked for (none: 0)
    ChannelClock::TimePoint m_fileRetryAt{};
    WriteProblem m_problem = WriteProblem::None;
    int m_noSpaceTries = 0; // files asked for since the disk was found full
    bool m_shutDown = false;
    // Packets since the last key frame while no file takes them.
    struct HeldPacket
    {
        AVPacket* packet = nullptr;
        ChannelClock::TimePoint captureTime{};
        int64_t wallMs = 0;
    };
    std::vector<HeldPacket> m_held;
    std::unique_ptr<PacketFormat> m_heldFormat;
    // Recent files (start, path), newest last.
    std::vector<std::pair<int64_t, std::string>> m_recentFiles;
};
