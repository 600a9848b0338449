/*
 * Records what a recorder reports to its index: recordings, snapshots and events, and how often
 * free space was asked for. Tests read the stored lists back through copies. A shared mutex guards
 * every list and the counter, so recording threads and the test thread can call in any order.
 */
#include "FakeRecordingIndex.h"

void FakeRecordingIndex::AddRecording(const std::string& path, int camera, int64_t startMs)
{
    // The entry starts unfinished; only FinishRecording fills in its end, frames, bytes and end
    // kind.
    std::lock_guard<std::mutex> lock(m_mutex);
    Recording recording;
    recording.path = path;
    recording.camera = camera;
    recording.startMs = startMs;
    m_recordings.push_back(recording);
}

void FakeRecordingIndex::FinishRecording(const std::string& path, int64_t endMs, int64_t frames, int64_t bytes,
                                         RecordingEnd end)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (Recording& recording : m_recordings) {
        // Finishes the first still-open entry with this path. If a path is added twice, the two
        // finishes go to the entries in the order they were added.
        if (recording.path == path && !recording.finished) {
            recording.finished = true;
            recording.endMs = endMs;
            recording.frames = frames;
            recording.bytes = bytes;
            recording.end = end;
            return;
        }
    }
    // A finish that matches no open entry is kept here, whether its path was never added or was
    // already finished.
    m_unexpected.push_back(path);
}

void FakeRecordingIndex::AddSnapshot(const std::string& path, int camera, int64_t takenMs)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_snapshots.push_back({path, camera, takenMs});
}

void FakeRecordingIndex::AddEvent(const std::string& path, int camera, int64_t startMs, int64_t endMs,
                                  bool person)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_events.push_back({path, camera, startMs, endMs, person});
}

std::vector<FakeRecordingIndex::Event> FakeRecordingIndex::Events() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // The copy is taken under the lock, so the caller can go through it while recording goes on.
    return m_events;
}

void FakeRecordingIndex::FreeSpaceNow(const std::string&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Only counts the request. No recording is removed.
    ++m_freeSpaceRequests;
}

std::vector<FakeRecordingIndex::Recording> FakeRecordingIndex::Recordings() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_recordings;
}

std::vector<FakeRecordingIndex::Recording> FakeRecordingIndex::RecordingsOf(int camera) const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    // Keeps the order the recordings were added in.
    std::vector<Recording> of;
    for (const Recording& recording : m_recordings)
        if (recording.camera == camera)
            of.push_back(recording);
    return of;
}

std::vector<FakeRecordingIndex::Snapshot> FakeRecordingIndex::Snapshots() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshots;
}

int FakeRecordingIndex::FreeSpaceRequests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_freeSpaceRequests;
}

std::vector<std::string> FakeRecordingIndex::Unexpected() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_unexpected;
}
