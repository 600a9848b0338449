#pragma once

#include "index/CVideoDb.h"
#include "playback/PlaybackTypes.h"

#include <QDate>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

// Local midnight of day in Unix ms, and the day a Unix ms falls on (local time).
int64_t DayStartMs(const QDate& day);
QDate DayOf(int64_t ms);

// What the recordings index says was recorded: cameras, days, files,
// snapshots and events. Reads video.db through a read-only connection of its
// own, so it never waits for the index worker nor delays it (write-ahead
// log). Rows written by versions before the recording table (no facts) take
// camera and start from the file name and their end from the file.
class RecordingCatalog
{
  public:
    RecordingCatalog() = default;
    ~RecordingCatalog();
    RecordingCatalog(const RecordingCatalog&) = delete;
    RecordingCatalog& operator=(const RecordingCatalog&) = delete;

    // False when there is no index to read (nothing recorded yet, unreadable).
    bool Open(const std::string& dbPath);
    void Close();
    bool IsOpen() const { return m_db.IsOpen(); }

    // Camera numbers with anything recorded, ascending.
    std::vector<int> Cameras();
    // Local days between first and last (inclusive) on which any camera recorded.
    std::set<QDate> DaysWithRecordings(const QDate& first, const QDate& last);
    // One camera's files that overlap [fromMs, toMs), by start.
    std::vector<RecordingFile> Recordings(int camera, int64_t fromMs, int64_t toMs);
    std::vector<TimeMark> Snapshots(int camera, int64_t fromMs, int64_t toMs);
    std::vector<TimeMark> Events(int camera, int64_t fromMs, int64_t toMs);

  private:
    // The rows without facts, read from their names (and ends from their files).
    const std::vector<RecordingFile>& LegacyRows();
    RecordingFile FromRow(const IndexRow& row) const;
    using MarkReader = bool (CVideoDb::*)(const MarkQuery&, const std::function<void(const MarkRow&)>&);
    std::vector<TimeMark> Marks(MarkReader read, int camera, int64_t fromMs, int64_t toMs);

    CVideoDb m_db;
    std::vector<RecordingFile> m_legacy;
    bool m_legacyRead = false;
    int64_t m_legacyReadAtMs = 0;
};
