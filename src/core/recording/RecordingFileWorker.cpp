/*
 * Open, Finish and Discard each wrap their arguments in a Job and pass it to Push. In OwnThread
 * mode Push queues the job under m_mutex, and Run takes jobs off the front one at a time on the
 * worker thread, so they run in the order they were pushed. In CallerThread mode Do runs inside
 * the call itself. Either way, results go out through m_opened and m_finished on the thread that
 * runs Do. Shutdown only sets m_stopping; Run still works through every queued job before it
 * returns.
 */
#include "recording/RecordingFileWorker.h"

#include "app/Log.h"
#include "index/DiskSpace.h"
#include "media/RecordingName.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// Room for a file's header and its first seconds of video.
constexpr uint64_t kRoomForANewFileBytes = 1 << 20;

// Says yes when the free space cannot be read, so only a folder known to hold less than 1 MiB is
// refused.
bool RoomForANewFile(const std::string& folder)
{
    uint64_t bytes = 0;
    // A folder that cannot be asked: creating the file will tell what is wrong.
    return !WritableBytes(folder, bytes) || bytes >= kRoomForANewFileBytes;
}

} // namespace

RecordingFileWorker::RecordingFileWorker(OpenedCallback opened, FinishedCallback finished, Mode mode,
                                         std::string threadName, RecordingQuality quality,
                                         OpenRecordings* open)
    : m_opened(std::move(opened)), m_finished(std::move(finished)), m_mode(mode),
      m_threadName(std::move(threadName)), m_quality(quality), m_openRecordings(open)
{
    // The thread is started last, after every member it reads has been set.
    if (m_mode == Mode::OwnThread)
        m_thread = std::thread(&RecordingFileWorker::Run, this);
}

RecordingFileWorker::~RecordingFileWorker()
{
    Shutdown();
}

uint64_t RecordingFileWorker::Open(const std::string& folder, time_t start, int deviceIndex)
{
    Job job;
    job.kind = Job::Kind::Open;
    job.folder = folder;
    job.start = start;
    job.deviceIndex = deviceIndex;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Tickets start at 1 and are taken under the mutex, so no two Opens share one. In
        // CallerThread mode m_opened runs inside Push, before Open returns the ticket to its
        // caller.
        job.ticket = m_nextTicket++;
    }
    const uint64_t ticket = job.ticket;
    Push(std::move(job));
    return ticket;
}

void RecordingFileWorker::Finish(std::unique_ptr<RecordingWriter> writer)
{
    if (!writer)
        return;
    Job job;
    job.kind = Job::Kind::Finish;
    job.writer = std::move(writer);
    Push(std::move(job));
}

void RecordingFileWorker::Discard(std::unique_ptr<RecordingWriter> writer)
{
    if (!writer)
        return;
    Job job;
    job.kind = Job::Kind::Discard;
    job.writer = std::move(writer);
    Push(std::move(job));
}

// Takes the job by value, so the writer it owns moves into the queue.
void RecordingFileWorker::Push(Job job)
{
    if (m_mode == Mode::CallerThread) {
        Do(job);
        return;
    }
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_jobs.push_back(std::move(job));
    }
    m_wake.notify_one();
}

void RecordingFileWorker::Shutdown()
{
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
    }
    // Run's wait predicate reads m_stopping, so the flag is set under the lock before the wake.
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

void RecordingFileWorker::Run()
{
    SetThreadName(m_threadName);
    for (;;) {
        Job job;
        {
            std::unique_lock<std::mutex> lock(m_mutex);
            // Sleeps until there is work or a stop is asked. Checking the predicate under the lock
            // means a notify sent just before the wait is not lost.
            m_wake.wait(lock, [this] { return m_stopping || !m_jobs.empty(); });
            // The queue can only be empty here when stopping, so queued jobs are always done
            // before the thread ends.
            if (m_jobs.empty())
                return; // stopping, and everything queued is done
            job = std::move(m_jobs.front());
            m_jobs.pop_front();
        }
        Do(job);
    }
}

void RecordingFileWorker::Do(Job& job)
{
    {
        switch (job.kind) {
        case Job::Kind::Open: {
            if (!RoomForANewFile(job.folder)) {
                // Creating and removing a file that cannot take a frame would
                // only churn the folder while the disk stays full.
                Opened opened;
                opened.ticket = job.ticket;
                opened.failure = RecordingWriter::Failure::NoSpace;
                opened.error = std::strerror(ENOSPC);
                m_opened(std::move(opened));
                break;
            }
            const FreeName name =
                FreeRecordingName(job.folder, job.start, job.deviceIndex, RecordingContainer(m_quality));
            Opened opened;
            opened.ticket = job.ticket;
            opened.start = name.start;
            std::unique_ptr<RecordingWriter> writer = MakeRecordingWriter(m_quality);
            writer->SetOpenRecordings(m_openRecordings);
            if (writer->Open(name.path)) {
                opened.writer = std::move(writer);
            } else {
                opened.failure = writer->LastFailure();
                opened.error = writer->LastError();
                // A file that got no further than its name is not a recording.
                std::remove(name.path.c_str());
            }
            m_opened(std::move(opened));
            break;
        }
        case Job::Kind::Finish: {
            // A writer that failed has closed itself; its frames stay as they are.
            const bool complete =
                !job.writer->HasFailed() && job.writer->Close(RecordingWriter::Sync::ToDevice);
            m_finished(*job.writer, complete);
            break;
        }
        case Job::Kind::Discard: {
            // The path is copied before Close, so the removal does not depend on what the writer
            // holds after closing.
            const std::string path = job.writer->Path();
            job.writer->Close();
            std::remove(path.c_str());
            break;
        }
        }
    }
}
