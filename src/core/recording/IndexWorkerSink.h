/*
 * Passes each IRecordingIndex call straight to IndexWorker. For snapshots and events it moves the
 * path argument to the end, where the worker's methods take it. The sink holds only a reference,
 * so the worker must outlive it.
 */
#pragma once

#include "index/IndexWorker.h"
#include "recording/IRecordingIndex.h"

// What the cameras report reaches the index worker, which never makes them wait.
class IndexWorkerSink : public IRecordingIndex
{
  public:
    explicit IndexWorkerSink(IndexWorker& worker) : m_worker(worker) {}

    void AddRecording(const std::string& path, int camera, int64_t startMs) override
    {
        m_worker.AddRecording(path, camera, startMs);
    }
    void FinishRecording(const std::string& path, int64_t endMs, int64_t frames, int64_t bytes,
                         RecordingEnd end) override
    {
        m_worker.FinishRecording(path, endMs, frames, bytes, end);
    }
    void AddSnapshot(const std::string& path, int camera, int64_t takenMs) override
    {
        // The argument order differs from the interface; the path comes last.
        m_worker.AddSnapshot(camera, takenMs, path);
    }
    void AddEvent(const std::string& path, int camera, int64_t startMs, int64_t endMs, bool person) override
    {
        m_worker.AddEvent(camera, startMs, endMs, path, person);
    }
    void FreeSpaceNow(const std::string& folder) override { m_worker.FreeSpaceNow(folder); }

  private:
    IndexWorker& m_worker;
};
