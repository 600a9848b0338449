/*
 * Writes the queued index jobs to the database, one transaction per batch. The caller takes
 * NextBatch(), passes it to Write(), then calls Consumed() with the count Write() returned, and
 * Succeeded() or Failed() for the pace. When a row is refused inside a batch of several,
 * m_oneByOne makes the following batches hold one job each, so that only the refused row is
 * dropped.
 */
#include "index/WriteQueue.h"

#include "index/SqliteError.h"

#include <algorithm>

std::vector<WriteQueue::Job> WriteQueue::NextBatch() const
{
    // While m_oneByOne is above zero a batch holds one job, otherwise up to kBatchJobs. Each
    // single job that is written or dropped lowers the count, so a refused batch of 200 gives 200
    // single writes before batching resumes. An empty queue gives an empty batch.
    const size_t count = std::min(m_jobs.size(), m_oneByOne > 0 ? size_t(1) : kBatchJobs);
    return std::vector<Job>(m_jobs.begin(), m_jobs.begin() + static_cast<std::ptrdiff_t>(count));
}

bool WriteQueue::Apply(CVideoDb& db, const Job& job)
{
    const IndexRow& r = job.row;
    switch (job.kind) {
    case Job::Kind::AddRecording:
        return db.AddRecording(r.fileName, r.camera, r.startMs);
    case Job::Kind::FinishRecording:
        return db.FinishRecording(r.fileName, r.endMs.value_or(0), r.frames.value_or(0), r.bytes.value_or(0),
                                  job.end);
    case Job::Kind::AddSnapshot:
        return db.AddSnapshot(r.camera, r.startMs, r.fileName);
    case Job::Kind::AddEvent:
        return db.AddEvent(r.camera, r.startMs, r.endMs.value_or(r.startMs), r.fileName, r.person);
    case Job::Kind::SetFacts:
        return db.SetFacts(r);
    }
    return false;
}

size_t WriteQueue::Write(CVideoDb& db, const std::vector<Job>& batch, int& error, uint64_t& dropped)
{
    dropped = 0;
    if (!db.Begin()) {
        error = db.LastError();
        return 0;
    }
    for (const Job& job : batch) {
        if (Apply(db, job))
            continue;
        error = db.LastError();
        db.Rollback();
        // Only a refusal is looked for row by row. Any other failure leaves the whole batch
        // queued, to be retried after the pause.
        if (ClassifySqliteError(error) != SqliteFailure::Refused)
            return 0;
        // A refused single job counts as consumed, so the queue moves past it.
        if (batch.size() == 1) {
            dropped = 1;
            if (m_oneByOne > 0)
                --m_oneByOne;
            return 1;
        }
        // Find the row at fault: the others must not go with it.
        m_oneByOne = batch.size();
        return 0;
    }
    if (!db.Commit()) {
        error = db.LastError();
        db.Rollback();
        return 0;
    }
    if (m_oneByOne > 0 && batch.size() == 1)
        --m_oneByOne;
    return batch.size();
}

void WriteQueue::Consumed(size_t count)
{
    m_jobs.erase(m_jobs.begin(),
                 m_jobs.begin() + static_cast<std::ptrdiff_t>(std::min(count, m_jobs.size())));
}

void WriteQueue::Failed(Clock::time_point now)
{
    m_retryAt = now + m_retryPause;
    // The pause doubles with each failure, 50, 100, 200 ms and so on, and stops growing at 5000
    // ms.
    m_retryPause = std::min(m_retryPause * 2, kLongestRetry);
}
