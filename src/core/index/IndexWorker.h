#pragma once

#include "index/CVideoDb.h"
#include "index/DiskSpace.h"
#include "index/IndexTypes.h"
#include "index/OpenRecordings.h"
#include "index/Recycler.h"
#include "index/RepairQueue.h"
#include "index/Retention.h"
#include "index/WriteQueue.h"

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// How the index is doing, for a status message.
struct IndexStatus
{
    bool writesFailing = false; // the last write attempt failed; its rows wait and are retried
    size_t pendingWrites = 0;
    int lastError = 0;          // SQLite result code of the last failure
    int64_t failingSinceMs = 0; // Unix ms of the first failure in a row
    uint64_t droppedWrites = 0; // rows the database refused for good (never for a lock or a full disk)
};

// What the worker does with the files indexed before it started.
enum class StartupCheck
{
    RepairCutFiles, // learn the facts of unchecked rows from their files; repair cut files
    Skip,
};

// The recordings index as the program uses it: one thread that owns the
// video.db connection and serves, in each pass, the writes (WriteQueue) and
// the deletes of recordings (Retention); a second, low-priority thread checks
// and repairs indexed files (RepairQueue) and hands their facts back as
// writes. Callers (camera threads, the GUI thread) only enqueue: a busy or
// locked database, or a disk that is full, never delays them. A write that
// fails is retried with a growing pause, in order, and never dropped for a
// passing reason.
//
// Camera numbers are those of the file names (device index + 1); times are
// Unix milliseconds from the system clock.
class IndexWorker
{
  public:
    struct Options
    {
        std::string dbPath;       // empty: VideoIndexPath() at Start
        std::string recordFolder; // refilled from when a broken index was moved aside
        StartupCheck startupCheck = StartupCheck::RepairCutFiles;
        IDriveProbe* probe = nullptr;   // null: the system's
        std::function<int()> keepDays;  // null: ReadKeepDays()
        std::function<int64_t()> nowMs; // null: NowUnixMs()
        // Called on the worker thread, once per deleted recording.
        std::function<void(const RecycledRecording&)> onRecycled;
        // Called on the worker thread when writes start or stop failing.
        std::function<void(const IndexStatus&)> onStatus;
        // The files being written now, shared with the writers: never
        // recycled, never repaired. Null: the worker's own (nothing is written).
        OpenRecordings* openRecordings = nullptr;
    };

    static constexpr std::chrono::seconds kKeepDaysPeriod = Retention::kKeepDaysPeriod;
    static constexpr std::chrono::milliseconds kFirstRetry = WriteQueue::kFirstRetry;
    static constexpr std::chrono::milliseconds kLongestRetry = WriteQueue::kLongestRetry;
    static constexpr int kFreeSpaceMaxFiles = Retention::kFreeSpaceMaxFiles;
    static constexpr int kExpireMaxFilesPerPass = Retention::kExpireMaxFilesPerPass;

    IndexWorker();
    explicit IndexWorker(Options options);
    ~IndexWorker(); // Stop with a short drain
    IndexWorker(const IndexWorker&) = delete;
    IndexWorker& operator=(const IndexWorker&) = delete;

    // Opens the index (repairing or replacing it as needed) and, unless told
    // otherwise, checks the files indexed so far, all in the background.
    void Start();
    // Writes what is queued for at most drainTimeout, stops a repair in
    // progress (its file is left as it was) and ends both threads. True when
    // every queued write was made.
    bool Stop(std::chrono::milliseconds drainTimeout);

    // The recording folder of the run, for a refill.
    void SetRecordFolder(const std::string& folder);

    // A recording file now exists (its writer is open): a video row and its
    // facts in state Writing.
    void AddRecording(const std::string& path, int camera, int64_t startMs);
    // Its writer has closed it: end, pictures written and size. Cut: the
    // writer failed (disk full, ...) or the run was cut short.
    void FinishRecording(const std::string& path, int64_t endMs, int64_t frames, int64_t bytes,
                         RecordingEnd end);
    void AddSnapshot(int camera, int64_t takenMs, const std::string& path);
    // An event (motion, ...) from startMs to endMs, starting in filePath.
    void AddEvent(int camera, int64_t startMs, int64_t endMs, const std::string& filePath,
                  bool person = false);

    // The one-second rule found the drive low: delete the oldest finished
    // recording. done (worker thread) gets the outcome. False, and nothing
    // queued, while an earlier request is still pending; that one's done is
    // still called.
    bool RecycleOldest(std::function<void(RecycleResult)> done);
    // A camera's write on folder failed for lack of space: free space at once,
    // ahead of queued writes (Recycler::FreeSpace). Requests that wait together
    // are served by one pass. done (worker thread) gets the number of files
    // deleted; 0 when nothing could go, e.g. on a drive that does not count
    // for recycling.
    void FreeSpaceNow(const std::string& folder, std::function<void(int deletedFiles)> done = {});
    // Applies "keepdays" now instead of at the next minute.
    void CheckKeepDaysNow();

    // True once everything queued so far is written, every request served
    // and the startup check done; false at the timeout.
    bool WaitIdle(std::chrono::milliseconds timeout);
    IndexStatus Status() const;

  private:
    using WriteJob = WriteQueue::Job;

    void Enqueue(WriteJob job);
    void Run();
    bool IsIdleLocked() const;
    bool EnsureOpen();
    void QueueStartupCheck();
    int64_t NowMs() const;

    Options m_options;
    OpenRecordings m_ownOpenRecordings;
    OpenRecordings& m_open;

    mutable std::mutex m_mutex;     // guards what follows, up to the worker's own
    std::condition_variable m_wake; // worker: new work, stop
    std::condition_variable m_idle; // WaitIdle
    WriteQueue m_writes;
    std::unique_ptr<Retention> m_retention;
    bool m_working = false;
    bool m_indexReady = false;
    bool m_rowDeletesPending = false;
    bool m_started = false;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_stopDeadline;
    std::string m_recordFolder;
    IndexStatus m_status;

    // Worker thread only.
    CVideoDb m_db;
    dev_t m_dbDevice = 0;
    ino_t m_dbInode = 0;
    bool m_checkPending = false;

    RepairQueue m_repair;
    std::thread m_thread;
};
