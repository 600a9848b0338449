/*
 * Deletes finished recordings one at a time, oldest in the index's query order first, and drops
 * their rows. DeleteOldest is the single pick-and-delete step that RecycleOldest, FreeSpace and
 * DeleteExpired repeat under different queries, filters and limits. Ids whose row delete failed
 * are kept in m_rowDeletesPending, skipped by every later pick and retried by RetryRowDeletes.
 * Each removal, of a file or of a row only, is reported to the listener.
 */
#include "index/Recycler.h"

#include "app/Settings.h"

#include "app/IniFile.h"
#include "app/ProgramPaths.h"
#include "index/OpenRecordings.h"
#include "media/RecordingName.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Rows with facts carry the camera; older rows have it only in their name, and 0 is reported when
// that name does not parse.
int CameraOf(const IndexRow& row)
{
    int camera = 0;
    int64_t startMs = 0;
    if (row.hasFacts)
        return row.camera;
    return ParseRecordingName(row.fileName, camera, startMs) ? camera : 0;
}

} // namespace

int ReadKeepDays()
{
    return Settings().Get(Settings::kKeepDays);
}

RecycleResult Recycler::DeleteOldest(const RecordingQuery& query, const Filter& filter, RecycleReason reason)
{
    IndexRow chosen;
    bool found = false;
    // The first row in query order that is not pending, not open and passes the filter is chosen,
    // and returning false ends the walk there.
    const bool read = m_index.ForEachRow(query, [&](const IndexRow& row) {
        if (m_rowDeletesPending.count(row.id) || m_open.Contains(row.fileName))
            return true;
        if (filter && !filter(row))
            return true;
        chosen = row;
        found = true;
        return false;
    });
    if (!read)
        return RecycleResult::IndexFailed;
    if (!found)
        return RecycleResult::NothingFinished;

    // unlink, not remove: a directory of that name is not a recording.
    const bool missing = !PathExists(chosen.fileName);
    // A file that exists but cannot be unlinked still loses its row, and the result is RowOnly.
    const bool deleted = !missing && unlink(chosen.fileName.c_str()) == 0;
    // The row goes whether the file was there, was deleted or not.
    if (!m_index.DeleteRecording(chosen.id))
        m_rowDeletesPending.insert(chosen.id);
    if (m_listener)
        m_listener(RecycledRecording{chosen.fileName, CameraOf(chosen), reason, missing});
    return deleted ? RecycleResult::Deleted : RecycleResult::RowOnly;
}

RecycleResult Recycler::RecycleOldest(RecycleReason reason)
{
    return DeleteOldest(RecordingQuery::Finished(), nullptr, reason);
}

int Recycler::FreeSpace(const std::string& folder, int maxFiles)
{
    MountEntry mount;
    // Off a fixed drive nothing is deleted and 0 is returned.
    if (!m_probe.FindMount(folder, mount) || !IsFixedDrive(mount, m_probe.RemovableFlag(mount.source)))
        return 0;
    // Files on another filesystem (an earlier recording folder) free nothing here.
    struct stat folderStat;
    const bool deviceKnown = stat(folder.c_str(), &folderStat) == 0;
    const Filter sameFilesystem = [&](const IndexRow& row) {
        struct stat st;
        if (stat(row.fileName.c_str(), &st) != 0)
            return true; // gone already: only its row goes
        return !deviceKnown || st.st_dev == folderStat.st_dev;
    };
    int deleted = 0;
    // Only Deleted results count toward maxFiles, so the step bound caps the picks that drop only
    // rows: with maxFiles 50, there are at most 200 picks.
    for (int step = 0; deleted < maxFiles && step < 4 * maxFiles; ++step) {
        const RecycleResult result =
            DeleteOldest(RecordingQuery::Finished(), sameFilesystem, RecycleReason::SpaceNeeded);
        if (result == RecycleResult::NothingFinished || result == RecycleResult::IndexFailed)
            break;
        if (result != RecycleResult::Deleted)
            continue;
        ++deleted;
        uint64_t freeBytes = 0;
        // Free space is checked only after a deletion, so at least one file goes. When the free
        // space cannot be read, the loop goes on.
        if (m_probe.FreeBytes(folder, freeBytes) && !IsFreeSpaceLow(freeBytes, kLowDiskSpaceGiB))
            break;
    }
    return deleted;
}

int Recycler::DeleteExpired(int64_t cutoffMs, int maxFiles)
{
    RecordingQuery expired;
    expired.facts = RecordingQuery::Facts::FinishedWithFacts;
    expired.endedBeforeMs = cutoffMs;
    int deleted = 0;
    // Here every pick counts toward maxFiles, row-only ones too, while only the files actually
    // unlinked are returned.
    for (int step = 0; step < maxFiles; ++step) {
        const RecycleResult result = DeleteOldest(expired, nullptr, RecycleReason::KeepDays);
        if (result == RecycleResult::NothingFinished || result == RecycleResult::IndexFailed)
            break;
        if (result == RecycleResult::Deleted)
            ++deleted;
    }
    return deleted;
}

bool Recycler::RetryRowDeletes()
{
    for (auto it = m_rowDeletesPending.begin(); it != m_rowDeletesPending.end();) {
        // Stops at the first refusal, leaving that id and those after it for the next call.
        if (!m_index.DeleteRecording(*it))
            return false;
        it = m_rowDeletesPending.erase(it);
    }
    return true;
}
