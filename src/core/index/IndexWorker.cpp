/*
 * Runs the index worker. Callers turn recordings, snapshots and events into WriteJobs and
 * retention requests under m_mutex. Run, on its own thread, wakes for them and takes a batch and
 * the retention work, then releases the lock to open the database, free space, write, retry row
 * deletes and recycle. The outcomes go back under the lock into the queue's retry pause, the
 * status, and the idle signal that WaitIdle waits on. The repair thread feeds the facts it learns
 * through the same queue, and the CVideoDb connection is touched only by the worker thread, which
 * Stop joins before closing it.
 */
#include "index/IndexWorker.h"

#include "app/Log.h"
#include "index/OpenRecordings.h"
#include "index/SqliteError.h"
#include "index/VideoIndex.h"

#include <sys/stat.h>

#include <algorithm>

using Clock = std::chrono::steady_clock;

IndexWorker::IndexWorker() : IndexWorker(Options{}) {}

// m_open binds to the shared set when one is given, else to the worker's own; it must be
// initialised before m_repair and Retention, which both use it.
IndexWorker::IndexWorker(Options options)
    : m_options(std::move(options)),
      m_open(m_options.openRecordings ? *m_options.openRecordings : m_ownOpenRecordings),
      m_repair(
          m_open,
          [this](const IndexRow& row) {
              // The facts go to the index like any other write.
              WriteJob job{WriteJob::Kind::SetFacts, row, RecordingEnd::Clean};
              Enqueue(std::move(job));
          },
          [this] {
              // The repair thread reports that it went idle; the worker may already be idle
              // otherwise, so WaitIdle callers are woken here too.
              std::lock_guard<std::mutex> lock(m_mutex);
              if (IsIdleLocked())
                  m_idle.notify_all();
          })
{
    m_recordFolder = m_options.recordFolder;
    Retention::Options retention;
    retention.probe = m_options.probe;
    retention.keepDays = m_options.keepDays;
    retention.nowMs = m_options.nowMs;
    retention.onRecycled = m_options.onRecycled;
    retention.openRecordings = &m_open;
    m_retention = std::make_unique<Retention>(m_db, std::move(retention));
}

IndexWorker::~IndexWorker()
{
    // Writes still queued get at most three seconds to drain.
    Stop(std::chrono::milliseconds(3000));
}

int64_t IndexWorker::NowMs() const
{
    return m_options.nowMs ? m_options.nowMs() : NowUnixMs();
}

void IndexWorker::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // A second Start does nothing.
    if (m_started)
        return;
    m_started = true;
    m_stopping = false;
    if (m_options.dbPath.empty())
        m_options.dbPath = VideoIndexPath();
    // Set before the thread starts, so the first EnsureOpen queues the check.
    m_checkPending = m_options.startupCheck == StartupCheck::RepairCutFiles;
    m_thread = std::thread(&IndexWorker::Run, this);
    m_repair.Start();
}

bool IndexWorker::Stop(std::chrono::milliseconds drainTimeout)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Never started: there is nothing to stop, and the result only reports whether writes are
        // still queued.
        if (!m_started)
            return m_writes.Empty();
        m_stopping = true;
        // The worker keeps writing until the queue drains or this deadline passes.
        m_stopDeadline = Clock::now() + drainTimeout;
    }
    m_wake.notify_all();
    m_repair.Stop();
    // m_db belongs to the worker thread, so it is closed only after the join.
    m_thread.join();
    m_db.Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = false;
    m_indexReady = false;
    // False when the deadline left writes behind.
    return m_writes.Empty();
}

void IndexWorker::SetRecordFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_recordFolder = folder;
}

void IndexWorker::Enqueue(WriteJob job)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_writes.Push(std::move(job));
        // pendingWrites is updated here so Status sees the queue grow at once.
        m_status.pendingWrites = m_writes.Size();
    }
    // Notified after releasing the lock, so the woken worker need not block on it.
    m_wake.notify_one();
}

void IndexWorker::AddRecording(const std::string& path, int camera, int64_t startMs)
{
    WriteJob job{WriteJob::Kind::AddRecording, {}, RecordingEnd::Clean};
    job.row.fileName = path;
    job.row.camera = camera;
    job.row.startMs = startMs;
    Enqueue(std::move(job));
}

void IndexWorker::FinishRecording(const std::string& path, int64_t endMs, int64_t frames, int64_t bytes,
                                  RecordingEnd end)
{
    WriteJob job{WriteJob::Kind::FinishRecording, {}, end};
    job.row.fileName = path;
    job.row.endMs = endMs;
    job.row.frames = frames;
    job.row.bytes = bytes;
    Enqueue(std::move(job));
}

void IndexWorker::AddSnapshot(int camera, int64_t takenMs, const std::string& path)
{
    WriteJob job{WriteJob::Kind::AddSnapshot, {}, RecordingEnd::Clean};
    job.row.fileName = path;
    job.row.camera = camera;
    job.row.startMs = takenMs;
    Enqueue(std::move(job));
}

void IndexWorker::AddEvent(int camera, int64_t startMs, int64_t endMs, const std::string& filePath,
                           bool person)
{
    WriteJob job{WriteJob::Kind::AddEvent, {}, RecordingEnd::Clean};
    job.row.fileName = filePath;
    job.row.camera = camera;
    job.row.startMs = startMs;
    job.row.endMs = endMs;
    job.row.person = person;
    Enqueue(std::move(job));
}

bool IndexWorker::RecycleOldest(std::function<void(RecycleResult)> done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Retention refuses while an earlier recycle is pending, and then nothing is woken.
        if (!m_retention->RequestRecycle(std::move(done)))
            return false;
    }
    m_wake.notify_one();
    return true;
}

void IndexWorker::FreeSpaceNow(const std::string& folder, std::function<void(int)> done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_retention->RequestFreeSpace(folder, std::move(done));
    }
    m_wake.notify_one();
}

void IndexWorker::CheckKeepDaysNow()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_retention->RequestKeepDays();
    }
    m_wake.notify_one();
}

bool IndexWorker::IsIdleLocked() const
{
    // Idle needs an open index, no pass in progress, no queued writes, requests or row deletes,
    // and an idle repair thread; while the index is closed the worker is never idle.
    return m_indexReady && !m_working && m_writes.Empty() && !m_retention->HasRequests() &&
           !m_rowDeletesPending && m_repair.Idle();
}

bool IndexWorker::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // Waiters are woken by Run after each pass and by the repair thread's idle callback.
    return m_idle.wait_for(lock, timeout, [this] { return IsIdleLocked(); });
}

IndexStatus IndexWorker::Status() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_status;
}

bool IndexWorker::EnsureOpen()
{
    if (m_db.IsOpen()) {
        // Deleted or replaced behind the connection: rows written to it would be lost.
        struct stat st;
        // Same device and inode: the file the connection opened is still the one at dbPath.
        if (stat(m_options.dbPath.c_str(), &st) == 0 && st.st_dev == m_dbDevice && st.st_ino == m_dbInode)
            return true;
        m_db.Close();
    }
    const IndexOpenResult result = OpenVideoIndex(m_db, m_options.dbPath);
    // Any other result leaves the connection closed; Run counts it as a failure and retries after
    // the pause.
    if (result != IndexOpenResult::Opened && result != IndexOpenResult::Recovered)
        return false;
    struct stat st;
    if (stat(m_options.dbPath.c_str(), &st) == 0) {
        // Pending row deletes name ids of the file the connection had.
        if (st.st_dev != m_dbDevice || st.st_ino != m_dbInode)
            m_retention->Deleter().ForgetRowDeletes();
        m_dbDevice = st.st_dev;
        m_dbInode = st.st_ino;
    }
    // A Recovered index is refilled from the record folder, and its files are checked again when
    // the startup check is enabled.
    if (result == IndexOpenResult::Recovered) {
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            // The folder is copied under the lock because SetRecordFolder may change it from
            // another thread.
            folder = m_recordFolder;
        }
        if (!folder.empty())
            RefillFromFolder(m_db, folder);
        m_checkPending = m_options.startupCheck == StartupCheck::RepairCutFiles;
    }
    if (m_checkPending) {
        QueueStartupCheck();
        // Cleared after queueing, so each open queues at most one check.
        m_checkPending = false;
    }
    return true;
}

// Rows left Writing by a crash and rows of earlier versions without facts.
void IndexWorker::QueueStartupCheck()
{
    std::vector<IndexRow> rows;
    m_db.ForEachRow(RecordingQuery::Unchecked(), [this, &rows](const IndexRow& row) {
        // Files being written now are skipped, since their writer is still working on them.
        if (!m_open.Contains(row.fileName))
            rows.push_back(row);
        return true;
    });
    m_repair.Add(rows);
}

void IndexWorker::Run()
{
    SetThreadName("index");
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Writes, row deletes and a closed index wait for the retry time;
        // requests from cameras and the timer are served at once.
        const auto retryWork = [&] { return !m_writes.Empty() || m_rowDeletesPending || !m_indexReady; };
        // Stopping ends the loop once everything is written, or at the deadline.
        const auto stopNow = [&] {
            return m_stopping &&
                   ((m_writes.Empty() && !m_rowDeletesPending) || Clock::now() >= m_stopDeadline);
        };
        // A pass is due on stop, on any retention request, when retry-timed work has reached its
        // time, or at the next expiry.
        const auto due = [&] {
            return stopNow() || m_retention->HasRequests() ||
                   (retryWork() && Clock::now() >= m_writes.DueAt()) ||
                   Clock::now() >= m_retention->NextExpiry();
        };
        // Sleeps until the earliest of the expiry, the retry time and the stop deadline; Enqueue
        // and the requests wake it early, and due() is checked again after every wakeup.
        while (!due()) {
            auto until = m_retention->NextExpiry();
            if (retryWork())
                until = std::min(until, m_writes.DueAt());
            if (m_stopping)
                until = std::min(until, m_stopDeadline);
            m_wake.wait_until(lock, until);
        }
        if (stopNow())
            break;

        // Retention work and the write batch are taken under the lock; the database work below
        // runs without it, so callers can keep enqueueing.
        Retention::Work retention = m_retention->Take(Clock::now());
        const bool writeDue = Clock::now() >= m_writes.DueAt();
        std::vector<WriteJob> batch;
        if (writeDue)
            batch = m_writes.NextBatch();
        // m_working keeps IsIdleLocked false while the lock is released.
        m_working = true;
        lock.unlock();

        bool failed = false;
        int error = 0;
        // Reopens when the connection is closed or the file was replaced. A failure here still
        // lets retention answer its requests, with ready false.
        const bool ready = EnsureOpen();
        if (!ready) {
            failed = true;
            error = m_db.LastError();
        }
        // Space is freed before writing, so a camera stopped by a full disk is answered ahead of
        // the queued writes.
        m_retention->ServeFreeSpace(retention, ready);
        Recycler& deleter = m_retention->Deleter();
        // Only an attempt to write moves the pause between retries.
        const bool attempted = !ready || (writeDue && (!batch.empty() || deleter.HasRowDeletesPending()));
        // Row deletes are retried only once the retry time has come, like writes.
        if (ready && deleter.HasRowDeletesPending() && writeDue && !deleter.RetryRowDeletes()) {
            failed = true;
            error = m_db.LastError();
        }
        size_t written = 0;
        uint64_t dropped = 0;
        if (ready && !batch.empty()) {
            written = m_writes.Write(m_db, batch, error, dropped);
            // A batch in which no job was written counts as a failure. A partial write counts as
            // success, and only the written jobs are consumed.
            failed = failed || written == 0;
        }
        m_retention->ServeRecycleAndExpiry(retention, ready);
        if (failed) {
            const SqliteFailure kind = ClassifySqliteError(error);
            // A bad file is moved aside on the next open; anything but a lock
            // may be a file replaced behind the connection: reopen to see.
            if (kind == SqliteFailure::Broken || kind == SqliteFailure::Other)
                m_db.Close();
            // Failed lengthens the pause. Succeeded is called only after a real attempt, so a pass
            // that tried nothing does not reset it.
            m_writes.Failed(Clock::now());
        } else if (attempted) {
            m_writes.Succeeded();
        }

        lock.lock();
        m_writes.Consumed(written);
        m_retention->Served(retention);
        m_indexReady = ready;
        m_rowDeletesPending = deleter.HasRowDeletesPending();
        m_working = false;
        m_status.droppedWrites += dropped;
        const bool wasFailing = m_status.writesFailing;
        // A failure counts as ongoing only while something still waits; a failed pass that left
        // nothing queued clears the flag.
        const bool nowFailing = failed && (!m_writes.Empty() || m_rowDeletesPending || !ready);
        m_status.pendingWrites = m_writes.Size();
        if (nowFailing) {
            m_status.lastError = error;
            // failingSinceMs keeps the time of the first failure of a run of failures.
            if (!wasFailing)
                m_status.failingSinceMs = NowMs();
        }
        m_status.writesFailing = nowFailing;
        const IndexStatus status = m_status;
        if (IsIdleLocked())
            m_idle.notify_all();
        if (wasFailing != nowFailing && m_options.onStatus) {
            // onStatus runs without the lock so it can call Status or enqueue without deadlock; it
            // fires only when failing starts or stops.
            lock.unlock();
            m_options.onStatus(status);
            lock.lock();
        }
    }
    // Woken so that WaitIdle callers check again once the worker has ended.
    m_working = false;
    m_idle.notify_all();
}
