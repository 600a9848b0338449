#pragma once

#include "index/CVideoDb.h"
#include "index/DiskSpace.h"
#include "index/OpenRecordings.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>

enum class RecycleReason
{
    LowSpace,    // the one-second check found the recording drive low
    SpaceNeeded, // a camera's write failed for lack of space
    KeepDays,    // older than "keepdays"
};

// One deleted recording, as reported to the program (one log line each).
struct RecycledRecording
{
    std::string path;
    int camera = 0; // 0 when neither the index nor the name tells
    RecycleReason reason = RecycleReason::LowSpace;
    bool fileWasMissing = false; // only its row went
};

enum class RecycleResult
{
    Deleted,         // the oldest finished file and its row are gone
    RowOnly,         // its file was already missing (or could not be deleted); its row is gone
    NothingFinished, // no finished recording to delete
    IndexFailed,     // the index could not be read
};

// "keepdays" of section "main": finished recordings older than that many days
// are deleted; 0 keeps them until their space is needed.
int ReadKeepDays();

// Deletes finished recordings and their rows, on the thread that owns the
// index connection. Finished means state Clean or Cut, or a row of an earlier
// version without facts; a file being written (OpenRecordings, which includes
// files opened ahead of their start and files under repair) is never deleted,
// whatever its row says. Oldest first by id, across all cameras.
class Recycler
{
  public:
    using Listener = std::function<void(const RecycledRecording&)>;

    // open: the files being written (and repaired) now, never deleted.
    Recycler(CVideoDb& index, IDriveProbe& probe, OpenRecordings& open, Listener listener)
        : m_index(index), m_probe(probe), m_open(open), m_listener(std::move(listener))
    {
    }

    // The one-second rule: the oldest finished recording, wherever it lies.
    RecycleResult RecycleOldest(RecycleReason reason = RecycleReason::LowSpace);

    // A write on folder's filesystem failed for lack of space. Only on a fixed
    // drive (elsewhere finished files are never lost to make room): deletes the
    // oldest finished recordings on that filesystem, at least one, then on while
    // it stays low, at most maxFiles. Returns the files deleted.
    int FreeSpace(const std::string& folder, int maxFiles);

    // Finished recordings that ended before cutoffMs, oldest first, at most
    // maxFiles. Returns the files deleted.
    int DeleteExpired(int64_t cutoffMs, int maxFiles);

    // Rows whose file went while the index refused the delete are retried
    // here; they are skipped by every pick meanwhile. True when none is left.
    bool RetryRowDeletes();
    bool HasRowDeletesPending() const { return !m_rowDeletesPending.empty(); }
    // The index was replaced: its ids are not those of the pending deletes.
    void ForgetRowDeletes() { m_rowDeletesPending.clear(); }

  private:
    using Filter = std::function<bool(const IndexRow&)>;
    RecycleResult DeleteOldest(const RecordingQuery& query, const Filter& filter, RecycleReason reason);

    CVideoDb& m_index;
    IDriveProbe& m_probe;
    OpenRecordings& m_open;
    Listener m_listener;
    std::set<int64_t> m_rowDeletesPending;
};
