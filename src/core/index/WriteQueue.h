#pragma once

#include "index/CVideoDb.h"
#include "index/IndexTypes.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <vector>

// The index's writes, in the order they were asked for, and their pace. Rows
// are written in batches, one transaction each; a batch that fails for a
// passing reason (a lock, a full disk) is retried whole after a pause that
// doubles up to kLongestRetry; a row the database refuses for good is found by
// writing one row at a time, and only that row is dropped.
//
// Not thread-safe: IndexWorker pushes and takes batches under its lock, and
// writes a batch on its thread without it.
class WriteQueue
{
  public:
    using Clock = std::chrono::steady_clock;

    struct Job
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

    static constexpr size_t kBatchJobs = 200;
    static constexpr std::chrono::milliseconds kFirstRetry{50};
    static constexpr std::chrono::milliseconds kLongestRetry{5000};

    void Push(Job job) { m_jobs.push_back(std::move(job)); }
    bool Empty() const { return m_jobs.empty(); }
    size_t Size() const { return m_jobs.size(); }

    // The jobs to write next, once the retry pause is over (DueAt); one at a
    // time while a refused row is looked for.
    std::vector<Job> NextBatch() const;
    // Writes batch in one transaction. Returns the jobs consumed from the
    // front (written, or refused for good: dropped is then 1), 0 after a
    // failure worth retrying (error: its SQLite code).
    size_t Write(CVideoDb& db, const std::vector<Job>& batch, int& error, uint64_t& dropped);
    // Removes the first count jobs, written.
    void Consumed(size_t count);

    // When a write may be tried again.
    Clock::time_point DueAt() const { return m_retryAt; }
    // An attempt to write failed: wait longer before the next.
    void Failed(Clock::time_point now);
    // An attempt to write succeeded: the next failure waits the shortest pause.
    void Succeeded() { m_retryPause = kFirstRetry; }

  private:
    static bool Apply(CVideoDb& db, const Job& job);

    std::deque<Job> m_jobs;
    size_t m_oneByOne = 0; // jobs to write singly after one was refused
    Clock::time_point m_retryAt = Clock::now();
    std::chrono::milliseconds m_retryPause = kFirstRetry;
};
