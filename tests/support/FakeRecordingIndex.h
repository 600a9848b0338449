#pragma once

#include "recording/IRecordingIndex.h"

#include <mutex>
#include <string>
#include <vector>

// Records what the engine tells the index, from any thread.
class FakeRecordingIndex : public IRecordingIndex
{
  public:
    struct Recording
    {
        std::string path;
        int camera = 0;
        int64_t startMs = 0;
        bool finished = false;
        int64_t endMs = 0;
        int64_t frames = 0;
        int64_t bytes = 0;
        RecordingEnd end = RecordingEnd::Clean;
    };
    struct Event
    {
        std::string path;
        int camera = 0;
        int64_t startMs = 0;
        int64_t endMs = 0;
        bool person = false;
    };
    struct Snapshot
    {
        std::string path;
        int camera = 0;
        int64_t takenMs = 0;
    };

    void AddRecording(const std::string& path, int camera, int64_t startMs) override;
    void FinishRecording(const std::string& path, int64_t endMs, int64_t frames, int64_t bytes,
                         RecordingEnd end) override;
    void AddSnapshot(const std::string& path, int camera, int64_t takenMs) override;
    void AddEvent(const std::string& path, int camera, int64_t startMs, int64_t endMs, bool person) override;
    void FreeSpaceNow(const std::string& folder) override;

    std::vector<Recording> Recordings() const;
    // Recordings of one camera (file number), in the order they started.
    std::vector<Recording> RecordingsOf(int camera) const;
    std::vector<Snapshot> Snapshots() const;
    std::vector<Event> Events() const;
    int FreeSpaceRequests() const;
    // Finish calls for paths never added: each is a fault of the engine.
    std::vector<std::string> Unexpected() const;

  private:
    mutable std::mutex m_mutex;
    std::vector<Recording> m_recordings;
    std::vector<Snapshot> m_snapshots;
    std::vector<Event> m_events;
    std::vector<std::string> m_unexpected;
    int m_freeSpaceRequests = 0;
};
