#include "index/IndexWorker.h"

#include "index/AviRepair.h"
#include "index/OpenRecordings.h"
#include "index/RecordingName.h"
#include "index/VideoIndex.h"

#include <sqlite3.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <map>

using Clock = std::chrono::steady_clock;

namespace {

constexpr size_t kBatchJobs = 200;
constexpr int64_t kDayMs = 24LL * 3600 * 1000;

enum class Failure
{
    Busy,    // a lock held elsewhere: wait and retry
    Broken,  // the file went bad: reopen, which moves it aside
    Refused, // this row can never be written
    Other,   // full disk, I/O, read-only, a table gone: reopen and retry
};

Failure Classify(int error)
{
    switch (error & 0xff) {
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Failure::Busy;
    case SQLITE_CORRUPT:
    case SQLITE_NOTADB:
        return Failure::Broken;
    case SQLITE_CONSTRAINT:
    case SQLITE_TOOBIG:
    case SQLITE_MISMATCH:
    case SQLITE_RANGE:
        return Failure::Refused;
    default:
        return Failure::Other;
    }
}

} // namespace

IndexWorker::IndexWorker() : IndexWorker(Options{}) {}

IndexWorker::IndexWorker(Options options) : m_options(std::move(options))
{
    m_recordFolder = m_options.recordFolder;
}

IndexWorker::~IndexWorker()
{
    Stop(std::chrono::milliseconds(3000));
}

int64_t IndexWorker::NowMs() const
{
    return m_options.nowMs ? m_options.nowMs() : NowUnixMs();
}

void IndexWorker::Start()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    if (m_started)
        return;
    m_started = true;
    m_stopping = false;
    m_repairStop = false;
    if (m_options.dbPath.empty())
        m_options.dbPath = VideoIndexPath();
    IDriveProbe* probe = m_options.probe;
    if (!probe) {
        m_systemProbe = std::make_unique<SystemDriveProbe>();
        probe = m_systemProbe.get();
    }
    m_recycler = std::make_unique<Recycler>(m_db, *probe, m_options.onRecycled);
    m_checkPending = m_options.startupCheck == StartupCheck::RepairCutFiles;
    m_thread = std::thread(&IndexWorker::Run, this);
    m_repairThread = std::thread(&IndexWorker::RunRepairs, this);
}

bool IndexWorker::Stop(std::chrono::milliseconds drainTimeout)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (!m_started)
            return m_writes.empty();
        m_stopping = true;
        m_stopDeadline = Clock::now() + drainTimeout;
        m_repairStop = true;
    }
    m_repairWake.notify_all();
    m_wake.notify_all();
    m_repairThread.join();
    m_thread.join();
    m_db.Close();
    std::lock_guard<std::mutex> lock(m_mutex);
    m_started = false;
    m_indexReady = false;
    return m_writes.empty();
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
        m_writes.push_back(std::move(job));
        m_status.pendingWrites = m_writes.size();
    }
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
        if (m_recycleQueued)
            return false;
        m_recycleQueued = true;
        m_recycleDone = std::move(done);
    }
    m_wake.notify_one();
    return true;
}

void IndexWorker::FreeSpaceNow(const std::string& folder, std::function<void(int)> done)
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_freeSpace.push_back({folder, std::move(done)});
    }
    m_wake.notify_one();
}

void IndexWorker::CheckKeepDaysNow()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_expireRequested = true;
    }
    m_wake.notify_one();
}

bool IndexWorker::IsIdleLocked() const
{
    return m_indexReady && !m_working && m_writes.empty() && m_freeSpace.empty() && !m_recycleQueued &&
           !m_expireRequested && !m_rowDeletesPending && m_repairQueue.empty() && !m_repairBusy;
}

bool IndexWorker::WaitIdle(std::chrono::milliseconds timeout)
{
    std::unique_lock<std::mutex> lock(m_mutex);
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
        if (stat(m_options.dbPath.c_str(), &st) == 0 && st.st_dev == m_dbDevice && st.st_ino == m_dbInode)
            return true;
        m_db.Close();
    }
    const IndexOpenResult result = OpenVideoIndex(m_db, m_options.dbPath);
    if (result != IndexOpenResult::Opened && result != IndexOpenResult::Recovered)
        return false;
    struct stat st;
    if (stat(m_options.dbPath.c_str(), &st) == 0) {
        // Pending row deletes name ids of the file the connection had.
        if (st.st_dev != m_dbDevice || st.st_ino != m_dbInode)
            m_recycler->ForgetRowDeletes();
        m_dbDevice = st.st_dev;
        m_dbInode = st.st_ino;
    }
    if (result == IndexOpenResult::Recovered) {
        std::string folder;
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            folder = m_recordFolder;
        }
        if (!folder.empty())
            RefillFromFolder(m_db, folder);
        m_checkPending = m_options.startupCheck == StartupCheck::RepairCutFiles;
    }
    if (m_checkPending) {
        QueueStartupCheck();
        m_checkPending = false;
    }
    return true;
}

// Rows left Writing by a crash and rows of earlier versions without facts.
void IndexWorker::QueueStartupCheck()
{
    std::vector<IndexRow> rows;
    m_db.ForEachRow("r.video_id IS NULL OR r.state = 'writing'", [&rows](const IndexRow& row) {
        if (!OpenRecordings::Instance().Contains(row.fileName))
            rows.push_back(row);
        return true;
    });
    if (rows.empty())
        return;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_repairQueue.insert(m_repairQueue.end(), rows.begin(), rows.end());
    }
    m_repairWake.notify_one();
}

bool IndexWorker::Apply(const WriteJob& job)
{
    const IndexRow& r = job.row;
    switch (job.kind) {
    case WriteJob::Kind::AddRecording:
        return m_db.AddRecording(r.fileName, r.camera, r.startMs);
    case WriteJob::Kind::FinishRecording:
        return m_db.FinishRecording(r.fileName, r.endMs.value_or(0), r.frames.value_or(0),
                                    r.bytes.value_or(0), job.end);
    case WriteJob::Kind::AddSnapshot:
        return m_db.AddSnapshot(r.camera, r.startMs, r.fileName);
    case WriteJob::Kind::AddEvent:
        return m_db.AddEvent(r.camera, r.startMs, r.endMs.value_or(r.startMs), r.fileName, r.person);
    case WriteJob::Kind::SetFacts:
        return m_db.SetFacts(r);
    }
    return false;
}

size_t IndexWorker::WriteBatch(const std::vector<WriteJob>& jobs, int& error)
{
    if (!m_db.Begin()) {
        error = m_db.LastError();
        return 0;
    }
    for (const WriteJob& job : jobs) {
        if (Apply(job))
            continue;
        error = m_db.LastError();
        m_db.Rollback();
        if (Classify(error) != Failure::Refused)
            return 0;
        if (jobs.size() == 1) {
            std::lock_guard<std::mutex> lock(m_mutex);
            ++m_status.droppedWrites;
            return 1;
        }
        // Find the row at fault: the others must not go with it.
        m_oneByOne = jobs.size();
        return 0;
    }
    if (!m_db.Commit()) {
        error = m_db.LastError();
        m_db.Rollback();
        return 0;
    }
    return jobs.size();
}

void IndexWorker::Run()
{
    auto retryAt = Clock::now();
    auto retryPause = kFirstRetry;
    auto nextExpiry = Clock::now();
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        // Writes, row deletes and a closed index wait for the retry time;
        // requests from cameras and the timer are served at once.
        const auto retryWork = [&] { return !m_writes.empty() || m_rowDeletesPending || !m_indexReady; };
        // Stopping ends the loop once everything is written, or at the deadline.
        const auto stopNow = [&] {
            return m_stopping &&
                   ((m_writes.empty() && !m_rowDeletesPending) || Clock::now() >= m_stopDeadline);
        };
        const auto due = [&] {
            return stopNow() || !m_freeSpace.empty() || m_recycleQueued || m_expireRequested ||
                   (retryWork() && Clock::now() >= retryAt) || Clock::now() >= nextExpiry;
        };
        while (!due()) {
            auto until = nextExpiry;
            if (retryWork())
                until = std::min(until, retryAt);
            if (m_stopping)
                until = std::min(until, m_stopDeadline);
            m_wake.wait_until(lock, until);
        }
        if (stopNow())
            break;

        std::vector<FreeSpaceRequest> freeSpace;
        freeSpace.swap(m_freeSpace);
        const bool recycle = m_recycleQueued;
        auto recycleDone = std::move(m_recycleDone);
        m_recycleDone = nullptr;
        const bool expire = m_expireRequested || Clock::now() >= nextExpiry;
        const bool writeDue = Clock::now() >= retryAt;
        std::vector<WriteJob> batch;
        if (writeDue) {
            const size_t count = std::min(m_writes.size(), m_oneByOne > 0 ? size_t(1) : kBatchJobs);
            batch.assign(m_writes.begin(), m_writes.begin() + static_cast<std::ptrdiff_t>(count));
        }
        m_working = true;
        lock.unlock();

        bool failed = false;
        int error = 0;
        const bool ready = EnsureOpen();
        if (!ready) {
            failed = true;
            error = m_db.LastError();
        }
        // Cameras that ran out of space together free it once per folder.
        std::map<std::string, int> freed;
        for (FreeSpaceRequest& request : freeSpace) {
            auto it = freed.find(request.folder);
            if (it == freed.end())
                it = freed
                         .emplace(request.folder,
                                  ready ? m_recycler->FreeSpace(request.folder, kFreeSpaceMaxFiles) : 0)
                         .first;
            if (request.done)
                request.done(it->second);
        }
        // Only an attempt to write moves the pause between retries.
        const bool attempted = !ready || (writeDue && (!batch.empty() || m_recycler->HasRowDeletesPending()));
        if (ready && m_recycler->HasRowDeletesPending() && writeDue && !m_recycler->RetryRowDeletes()) {
            failed = true;
            error = m_db.LastError();
        }
        size_t written = 0;
        if (ready && !batch.empty()) {
            written = WriteBatch(batch, error);
            failed = failed || written == 0;
            if (m_oneByOne > 0 && batch.size() == 1 && written == 1)
                --m_oneByOne;
        }
        if (recycle) {
            const RecycleResult result = ready ? m_recycler->RecycleOldest() : RecycleResult::IndexFailed;
            if (recycleDone)
                recycleDone(result);
        }
        if (expire) {
            nextExpiry = Clock::now() + kKeepDaysPeriod;
            const int days = m_options.keepDays ? m_options.keepDays() : ReadKeepDays();
            if (ready && days > 0) {
                const int deleted =
                    m_recycler->DeleteExpired(NowMs() - days * kDayMs, kExpireMaxFilesPerPass);
                if (deleted == kExpireMaxFilesPerPass)
                    nextExpiry = Clock::now(); // more to go: on with it after the queued writes
            }
        }
        if (failed) {
            const Failure kind = Classify(error);
            // A bad file is moved aside on the next open; anything but a lock
            // may be a file replaced behind the connection: reopen to see.
            if (kind == Failure::Broken || kind == Failure::Other)
                m_db.Close();
            retryAt = Clock::now() + retryPause;
            retryPause = std::min(retryPause * 2,
                                  std::chrono::duration_cast<std::chrono::milliseconds>(kLongestRetry));
        } else if (attempted) {
            retryPause = kFirstRetry;
        }

        lock.lock();
        m_writes.erase(m_writes.begin(), m_writes.begin() + static_cast<std::ptrdiff_t>(written));
        m_expireRequested = m_expireRequested && !expire;
        m_recycleQueued = m_recycleQueued && !recycle;
        m_indexReady = ready;
        m_rowDeletesPending = m_recycler->HasRowDeletesPending();
        m_working = false;
        const bool wasFailing = m_status.writesFailing;
        const bool nowFailing = failed && (!m_writes.empty() || m_rowDeletesPending || !ready);
        m_status.pendingWrites = m_writes.size();
        if (nowFailing) {
            m_status.lastError = error;
            if (!wasFailing)
                m_status.failingSinceMs = NowMs();
        }
        m_status.writesFailing = nowFailing;
        const IndexStatus status = m_status;
        if (IsIdleLocked())
            m_idle.notify_all();
        if (wasFailing != nowFailing && m_options.onStatus) {
            lock.unlock();
            m_options.onStatus(status);
            lock.lock();
        }
    }
    m_working = false;
    m_idle.notify_all();
}

void IndexWorker::RunRepairs()
{
    // Repairs yield to the cameras and the window.
    setpriority(PRIO_PROCESS, static_cast<id_t>(syscall(SYS_gettid)), 10);
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        m_repairWake.wait(lock, [this] { return m_repairStop || !m_repairQueue.empty(); });
        if (m_repairStop)
            break;
        IndexRow row = std::move(m_repairQueue.front());
        m_repairQueue.pop_front();
        m_repairBusy = true;
        lock.unlock();
        const bool learnt = CheckFile(row);
        lock.lock();
        if (learnt) {
            WriteJob job{WriteJob::Kind::SetFacts, row, RecordingEnd::Clean};
            m_writes.push_back(std::move(job));
            m_status.pendingWrites = m_writes.size();
            m_wake.notify_one();
        }
        m_repairBusy = false;
        if (IsIdleLocked())
            m_idle.notify_all();
    }
    m_repairQueue.clear();
    m_repairBusy = false;
}

bool IndexWorker::CheckFile(IndexRow& row)
{
    if (!row.hasFacts && !ParseRecordingName(row.fileName, "avi", row.camera, row.startMs))
        return false; // an earlier version's file of another name: stays without facts
    // Claimed for the check: a writer's file is left alone, and recycling
    // leaves a file under repair alone.
    if (!OpenRecordings::Instance().AddIfAbsent(row.fileName))
        return false;
    AviFacts facts;
    RecordingState state = RecordingState::Cut;
    bool learnt = true;
    switch (CheckAvi(row.fileName, facts)) {
    case AviCheck::Missing:
        learnt = row.hasFacts; // a row left Writing must become deletable
        break;
    case AviCheck::Indexed:
        state = RecordingState::Clean;
        break;
    case AviCheck::Unreadable:
        break;
    case AviCheck::Cut: {
        AviFacts repaired;
        const RepairResult result = RepairAvi(row.fileName, repaired, &m_repairStop);
        if (result == RepairResult::Repaired)
            facts = repaired;
        learnt = result != RepairResult::Stopped; // checked again at the next start
        break;
    }
    }
    OpenRecordings::Instance().Remove(row.fileName);
    if (!learnt)
        return false;
    row.hasFacts = true;
    row.state = state;
    row.endMs = facts.durationMs >= 0 ? std::optional<int64_t>(row.startMs + facts.durationMs) : std::nullopt;
    row.frames = facts.frames >= 0 ? std::optional<int64_t>(facts.frames) : std::nullopt;
    row.bytes = facts.bytes >= 0 ? std::optional<int64_t>(facts.bytes) : std::nullopt;
    return true;
}
