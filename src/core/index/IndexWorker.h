#pragma once

#include "index/CVideoDb.h"
#include "index/DiskSpace.h"
#include "index/IndexTypes.h"
#include "index/Recycler.h"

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

// Every index write happens here, on one thread that owns the video.db
// connection. Callers (camera threads, the GUI thread) only enqueue: a busy or
// locked database, or a disk that is full, never delays them. A write that
// fails is retried with a growing pause, in order, and never dropped for a
// passing reason. Recycling deletes rows, so it runs here too; repairs of cut
// files run on a second, low-priority thread and hand their facts back.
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
    };

    static constexpr std::chrono::seconds kKeepDaysPeriod{60};
    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::milliseconds kLongestRetry{5000};
    static constexpr int kFreeSpaceMaxFiles = 50;
    static constexpr int kExpireMaxFilesPerPass = 200;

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
    struct WriteJob
    {
        enum class Kind
        {
            AddRecording,
            FinishRecording,
            AddSnapshot,
            AddEvent,
            SetFacts,
        };
        Kind kind;
        IndexRow row; // fileName, camera, startMs, endMs, frames, bytes, state as the kind needs
        RecordingEnd end = RecordingEnd::Clean;
    };
    struct FreeSpaceRequest
    {
        std::string folder;
        std::function<void(int)> done;
    };

    void Enqueue(WriteJob job);
    void Run();
    void RunRepairs();
    bool IsIdleLocked() const;
    bool EnsureOpen();
    void QueueStartupCheck();
    // Applies jobs in one transaction; the jobs consumed (written, or refused
    // for good), 0 after a failure that is worth retrying.
    size_t WriteBatch(const std::vector<WriteJob>& jobs, int& error);
    bool Apply(const WriteJob& job);
    // Facts of one indexed file, from the file; false when there is nothing to record.
    bool CheckFile(IndexRow& row);
    int64_t NowMs() const;

    Options m_options;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;       // worker: new work, stop
    std::condition_variable m_idle;       // WaitIdle
    std::condition_variable m_repairWake; // repair thread
    std::deque<WriteJob> m_writes;
    std::vector<FreeSpaceRequest> m_freeSpace;
    bool m_recycleQueued = false;
    std::function<void(RecycleResult)> m_recycleDone;
    bool m_expireRequested = false;
    bool m_working = false;
    bool m_indexReady = false;
    bool m_rowDeletesPending = false;
    bool m_started = false;
    bool m_stopping = false;
    std::chrono::steady_clock::time_point m_stopDeadline;
    std::string m_recordFolder;
    IndexStatus m_status;
    std::deque<IndexRow> m_repairQueue;
    bool m_repairBusy = false;
    std::atomic<bool> m_repairStop{false};

    // Worker thread only.
    CVideoDb m_db;
    std::unique_ptr<IDriveProbe> m_systemProbe;
    std::unique_ptr<Recycler> m_recycler;
    dev_t m_dbDevice = 0;
    ino_t m_dbInode = 0;
    bool m_checkPending = false;
    size_t m_oneByOne = 0; // jobs to write singly after one was refused

    std::thread m_thread;
    std::thread m_repairThread;
};
